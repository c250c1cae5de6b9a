#pragma once

// The component context the runtime hands to one activation of a component.
//
// At construction it gets, through the component's bundle context, every service bound to the
// component's references; a mandatory reference whose service is gone makes the constructor
// throw ComponentException. A dynamic reference's services change while the activation lasts
// (Acquire, Release); LocateService finds the first of a reference's services in the order they
// were bound. The services are held until Invalidate(), which the runtime calls when the
// activation ends; from then on LocateService* find nothing and GetBundleContext returns an
// invalid context. Safe from any thread.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ComponentMetadata.h"
#include "cppmicroservices/BundleContext.h"
#include "cppmicroservices/ServiceReference.h"
#include "cppmicroservices/servicecomponent/ComponentContext.hpp"

namespace cppmicroservices::scrimpl {

struct BoundReference {
  std::string name;
  bool optional = false;
  std::vector<cppmicroservices::ServiceReferenceU> services;  // best first
};

class ComponentContextImpl final : public cppmicroservices::service::component::ComponentContext {
 public:
  // Enables (true) or disables a component of the same bundle by name.
  using Enabler = std::function<void(const std::string&, bool)>;

  ComponentContextImpl(cppmicroservices::BundleContext bundleContext,
                       cppmicroservices::ServiceProperties properties,
                       const std::vector<BoundReference>& bound,
                       cppmicroservices::ServiceReferenceU ownService, Enabler enabler);
  ~ComponentContextImpl() noexcept override = default;

  void Invalidate() noexcept;
  // Gets `service` for the reference `refName` and adds it after the reference's others; null,
  // and nothing added, when it cannot be got, the reference is unknown or the context invalid.
  cppmicroservices::InterfaceMapConstPtr Acquire(
      const std::string& refName, const cppmicroservices::ServiceReferenceU& service);
  // Takes `service` out of the reference's services and returns it; null when it was not there.
  cppmicroservices::InterfaceMapConstPtr Release(
      const std::string& refName, const cppmicroservices::ServiceReferenceU& service);

  std::unordered_map<std::string, cppmicroservices::Any> GetProperties() const override;
  cppmicroservices::BundleContext GetBundleContext() const override;
  cppmicroservices::Bundle GetUsingBundle() const override;
  void EnableComponent(const std::string& name) override;
  void DisableComponent(const std::string& name) override;
  cppmicroservices::ServiceReferenceBase GetServiceReference() const override;

 protected:
  std::shared_ptr<void> LocateService(const std::string& name,
                                      const std::string& type) const override;
  std::shared_ptr<void> LocateService(
      const std::string& refName, const cppmicroservices::ServiceReferenceBase& ref) const override;
  std::vector<std::shared_ptr<void>> LocateServices(const std::string& name,
                                                    const std::string& type) const override;

 private:
  struct Located {
    cppmicroservices::ServiceReferenceU reference;
    cppmicroservices::InterfaceMapConstPtr service;
  };
  struct Reference {
    std::string name;
    std::vector<Located> services;
  };

  const Reference* Find(const std::string& name) const;
  Reference* Find(const std::string& name);

  const cppmicroservices::ServiceProperties properties;
  const cppmicroservices::ServiceReferenceU ownService;
  const Enabler enabler;
  mutable std::mutex mutex;  // guards valid, bundleContext and references
  bool valid = true;
  cppmicroservices::BundleContext bundleContext;
  std::vector<Reference> references;
};

}  // namespace cppmicroservices::scrimpl
