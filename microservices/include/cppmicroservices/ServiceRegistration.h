/*
 * Adds a compile-time interface list to ServiceRegistrationBase but no data, so slicing to the
 * base loses only the type; typed lookups pass the interface's identifier to the base and wrap the
 * result.
 */
#pragma once
// A registration typed by the interfaces the service was registered under.

#include <type_traits>

#include "cppmicroservices/ServiceReference.h"
#include "cppmicroservices/ServiceRegistrationBase.h"

namespace cppmicroservices {

template <class I1, class... Interfaces>
class ServiceRegistration : public ServiceRegistrationBase {
 public:
  ServiceRegistration() : ServiceRegistrationBase() {}

  template <class Interface>
  ServiceReference<Interface> GetReference() const {
    // An empty pack folds to false, so ServiceRegistration<IFoo> accepts IFoo alone.
    static_assert(std::is_same_v<Interface, I1> || (std::is_same_v<Interface, Interfaces> || ...),
                  "The service was not registered under this interface");
    return ServiceReference<Interface>(
        ServiceRegistrationBase::GetReference(us_service_interface_iid<Interface>()));
  }

  ServiceReference<I1> GetReference() const { return this->template GetReference<I1>(); }

 private:
  friend class BundleContext;
  // Private because nothing here checks that the base was registered under I1 and Interfaces.
  ServiceRegistration(const ServiceRegistrationBase& base) : ServiceRegistrationBase(base) {}
};

template <>
class ServiceRegistration<void> : public ServiceRegistrationBase {
 public:
  ServiceRegistration() : ServiceRegistrationBase() {}
  // Public, unlike the typed form, since void claims no interface.
  ServiceRegistration(const ServiceRegistrationBase& base) : ServiceRegistrationBase(base) {}
};

using ServiceRegistrationU = ServiceRegistration<void>;

}  // namespace cppmicroservices
