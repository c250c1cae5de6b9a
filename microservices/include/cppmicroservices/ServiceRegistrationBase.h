#pragma once
// The registering bundle's handle on one of its services.
//
// Copies share the registration. operator bool tells whether the handle refers to a
// registration at all (it stays true after Unregister). GetReference, SetProperties and
// Unregister throw std::logic_error "ServiceRegistrationBase object invalid" on a null handle
// and "Service is unregistered" once the service was unregistered; a second Unregister is
// refused the same way. SetProperties keeps objectclass, service.id and service.scope and
// delivers SERVICE_MODIFIED (and SERVICE_MODIFIED_ENDMATCH to listeners that stop matching).
// Thread-safe; events are delivered on the calling thread with no framework lock held.

#include "cppmicroservices/FrameworkConfig.h"
#include "cppmicroservices/ServiceProperties.h"
#include "cppmicroservices/ServiceReference.h"
#include "cppmicroservices/ServiceReferenceBase.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace cppmicroservices {

class ServiceRegistrationBasePrivate;
class BundleContext;
namespace detail {
struct HandleAccess;
}

class US_Framework_EXPORT ServiceRegistrationBase {
 public:
  ServiceRegistrationBase(ServiceRegistrationBase const& reg);
  ServiceRegistrationBase(ServiceRegistrationBase&& reg) noexcept;
  ~ServiceRegistrationBase();

  explicit operator bool() const;
  ServiceRegistrationBase& operator=(std::nullptr_t);
  ServiceRegistrationBase& operator=(ServiceRegistrationBase const& registration);
  ServiceRegistrationBase& operator=(ServiceRegistrationBase&& registration) noexcept;

  // A reference seen through `interfaceId` (empty: no particular interface).
  ServiceReferenceBase GetReference(std::string const& interfaceId = std::string()) const;
  void SetProperties(ServiceProperties const& properties);
  void SetProperties(ServiceProperties&& properties);
  void Unregister();

  bool operator<(ServiceRegistrationBase const& o) const;
  bool operator==(ServiceRegistrationBase const& registration) const;
  bool operator!=(ServiceRegistrationBase const& registration) const {
    return !(*this == registration);
  }

 protected:
  ServiceRegistrationBase();

 private:
  friend struct detail::HandleAccess;
  explicit ServiceRegistrationBase(std::shared_ptr<ServiceRegistrationBasePrivate> d);

  std::shared_ptr<ServiceRegistrationBasePrivate> d;
};

}  // namespace cppmicroservices
