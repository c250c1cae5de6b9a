#pragma once

// The runtime's public introspection service (ServiceComponentRuntime in the public headers):
// describes the components the runtime manages and enables or disables them. Registered by the
// runtime bundle's activator while the runtime runs. It does not keep the runtime alive: once
// the runtime has stopped it knows no components. Safe from any thread.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ComponentManager.h"
#include "ServiceComponentRuntime.h"
#include "cppmicroservices/servicecomponent/runtime/ServiceComponentRuntime.hpp"

namespace cppmicroservices::scrimpl {

class IntrospectionService final
    : public cppmicroservices::service::component::runtime::ServiceComponentRuntime,
      public std::enable_shared_from_this<IntrospectionService> {
 public:
  using DescriptionDTO =
      cppmicroservices::service::component::runtime::dto::ComponentDescriptionDTO;
  using ConfigurationDTO =
      cppmicroservices::service::component::runtime::dto::ComponentConfigurationDTO;

  explicit IntrospectionService(std::weak_ptr<scrimpl::ServiceComponentRuntime> runtime);

  // Notes when bundles are installed, through the runtime bundle's `context`, for the bundles'
  // lastModified: the framework keeps no install time. Bundles installed before this call count
  // as installed now. Call once, before the service is registered.
  void FollowInstallations(cppmicroservices::BundleContext context);

  std::vector<DescriptionDTO> GetComponentDescriptionDTOs(
      const std::vector<cppmicroservices::Bundle>& bundles) const override;
  DescriptionDTO GetComponentDescriptionDTO(const cppmicroservices::Bundle& bundle,
                                            const std::string& name) const override;
  std::vector<ConfigurationDTO> GetComponentConfigurationDTOs(
      const DescriptionDTO& description) const override;
  bool IsComponentEnabled(const DescriptionDTO& description) const override;
  std::shared_future<void> EnableComponent(const DescriptionDTO& description) override;
  std::shared_future<void> DisableComponent(const DescriptionDTO& description) override;

 private:
  // The components of the bundle with id `bundleId`, sorted by name; none when it is not active.
  std::vector<std::shared_ptr<ComponentManager>> Managers(long bundleId) const;
  // The component the description names; throws std::out_of_range when there is none.
  std::shared_ptr<ComponentManager> Find(const DescriptionDTO& description) const;

  DescriptionDTO Describe(const ComponentManager& manager) const;

  const std::weak_ptr<scrimpl::ServiceComponentRuntime> runtime;

  mutable std::mutex mutex;                   // guards the members below
  unsigned long followedSince = 0;            // seconds since the epoch
  std::map<long, unsigned long> installedAt;  // by bundle id
};

}  // namespace cppmicroservices::scrimpl
