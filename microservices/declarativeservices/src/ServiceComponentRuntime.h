#pragma once

// The Declarative Services runtime of one framework: follows bundles starting and stopping,
// reads the components each started bundle declares and keeps one ComponentManager per
// component. Owned by the runtime bundle's activator, between its Start and Stop.
// Safe from any thread; bundle events may arrive concurrently. Faults of bundles are reported,
// never thrown. The public ServiceComponentRuntime service is IntrospectionService, which looks
// at the managers this class keeps.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BundleLibraries.h"
#include "ComponentManager.h"
#include "cppmicroservices/BundleContext.h"
#include "cppmicroservices/BundleEvent.h"
#include "cppmicroservices/ListenerToken.h"

namespace cppmicroservices::scrimpl {

class ServiceComponentRuntime final : public std::enable_shared_from_this<ServiceComponentRuntime> {
 public:
  explicit ServiceComponentRuntime(cppmicroservices::BundleContext context);
  ServiceComponentRuntime(const ServiceComponentRuntime&) = delete;
  ServiceComponentRuntime& operator=(const ServiceComponentRuntime&) = delete;

  // Follows bundle events and takes on the bundles already active.
  void Start();
  // Ends every component and stops following bundles.
  void Stop();

  using Managers = std::vector<std::shared_ptr<ComponentManager>>;
  // The components of every active bundle that declares some, by bundle id: a snapshot.
  std::map<long, Managers> Components();
  // The components of one bundle, in the manifest's order; none when it is not active.
  Managers ComponentsOf(long bundleId);
  // The component of that bundle with that name, or null.
  std::shared_ptr<ComponentManager> Find(long bundleId, const std::string& name);

 private:
  void OnBundleEvent(const cppmicroservices::BundleEvent& event);
  void AddBundle(const cppmicroservices::Bundle& bundle);
  void RemoveBundle(long bundleId);
  void SetEnabled(long bundleId, const std::string& name, bool enabled);

  cppmicroservices::BundleContext context;  // the runtime bundle's own; set once
  const std::shared_ptr<BundleLibraries> libraries = std::make_shared<BundleLibraries>();

  std::mutex mutex;  // guards everything below
  bool stopped = false;
  unsigned long nextComponentId = 1;  // numbered from 1, as the CppMicroServices runtime does
  std::map<long, Managers> bundles;
  // Made once for all components; they hold only a weak pointer to the runtime.
  std::shared_ptr<const ComponentManager::RuntimeLinks> links;
  cppmicroservices::ListenerToken token;
};

}  // namespace cppmicroservices::scrimpl
