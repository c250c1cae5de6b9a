#pragma once

// What a component instance sees of the Declarative Services runtime: its properties, its
// bundle's context and the services bound to its references.
//
// Created by the runtime for one activation of one component and shared with the instance; it
// becomes invalid when the component is deactivated, after which LocateService finds nothing and
// GetBundleContext may return an invalid context. Safe to call from any thread.
// LocateService* return null (or an empty vector) for an unknown reference name or when the
// bound service does not offer the requested interface; they do not throw for that.

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "cppmicroservices/Any.h"
#include "cppmicroservices/Bundle.h"
#include "cppmicroservices/BundleContext.h"
#include "cppmicroservices/ServiceInterface.h"
#include "cppmicroservices/ServiceReference.h"
#include "cppmicroservices/servicecomponent/ServiceComponentExport.h"

namespace cppmicroservices::service::component {

class US_ServiceComponent_EXPORT ComponentContext {
 public:
  virtual ~ComponentContext() noexcept;

  // The component's properties, as registered with its service.
  virtual std::unordered_map<std::string, cppmicroservices::Any> GetProperties() const = 0;
  virtual cppmicroservices::BundleContext GetBundleContext() const = 0;
  // For a bundle-scoped service, the bundle that got it; otherwise an invalid bundle.
  virtual cppmicroservices::Bundle GetUsingBundle() const = 0;
  virtual void EnableComponent(const std::string& name) = 0;
  virtual void DisableComponent(const std::string& name) = 0;
  // The reference of the component's own service; invalid when it has none.
  virtual cppmicroservices::ServiceReferenceBase GetServiceReference() const = 0;

  // The best service bound to reference `name`, as interface T.
  template <class T>
  std::shared_ptr<T> LocateService(const std::string& name) const {
    return std::static_pointer_cast<T>(LocateService(name, us_service_interface_iid<T>()));
  }

  // The service behind `ref`, provided it is bound to reference `refName`.
  template <class T>
  std::shared_ptr<T> LocateService(const std::string& refName,
                                   const cppmicroservices::ServiceReference<T>& ref) const {
    return std::static_pointer_cast<T>(
        LocateService(refName, static_cast<const cppmicroservices::ServiceReferenceBase&>(ref)));
  }

  // Every service bound to reference `name`, best first.
  template <class T>
  std::vector<std::shared_ptr<T>> LocateServices(const std::string& name) const {
    std::vector<std::shared_ptr<T>> typed;
    for (auto& service : LocateServices(name, us_service_interface_iid<T>())) {
      typed.push_back(std::static_pointer_cast<T>(service));
    }
    return typed;
  }

 protected:
  virtual std::shared_ptr<void> LocateService(const std::string& name,
                                              const std::string& type) const = 0;
  virtual std::shared_ptr<void> LocateService(
      const std::string& refName, const cppmicroservices::ServiceReferenceBase& ref) const = 0;
  virtual std::vector<std::shared_ptr<void>> LocateServices(const std::string& name,
                                                            const std::string& type) const = 0;
};

}  // namespace cppmicroservices::service::component
