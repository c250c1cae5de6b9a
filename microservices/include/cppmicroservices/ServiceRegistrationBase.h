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

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "cppmicroservices/FrameworkConfig.h"
#include "cppmicroservices/ServiceProperties.h"
#include "cppmicroservices/ServiceReference.h"
#include "cppmicroservices/ServiceReferenceBase.h"

namespace cppmicroservices {

class ServiceRegistrationBasePrivate;
class BundleContext;
namespace detail {
struct HandleAccess;
}

class US_Framework_EXPORT ServiceRegistrationBase {
 public:
  ServiceRegistrationBase(const ServiceRegistrationBase& reg);
  ServiceRegistrationBase(ServiceRegistrationBase&& reg) noexcept;
  ~ServiceRegistrationBase();

  explicit operator bool() const;
  ServiceRegistrationBase& operator=(std::nullptr_t);
  ServiceRegistrationBase& operator=(const ServiceRegistrationBase& registration);
  ServiceRegistrationBase& operator=(ServiceRegistrationBase&& registration) noexcept;

  // A reference seen through `interfaceId` (empty: no particular interface).
  ServiceReferenceBase GetReference(const std::string& interfaceId = std::string()) const;
  void SetProperties(const ServiceProperties& properties);
  void SetProperties(ServiceProperties&& properties);
  void Unregister();

  bool operator<(const ServiceRegistrationBase& o) const;
  bool operator==(const ServiceRegistrationBase& registration) const;
  bool operator!=(const ServiceRegistrationBase& registration) const {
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
