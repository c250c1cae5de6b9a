#pragma once
// A change in the life of a service, delivered to service listeners.
//
// SERVICE_REGISTERED after registration, SERVICE_MODIFIED after SetProperties to listeners the
// new properties match, SERVICE_MODIFIED_ENDMATCH to listeners that matched the old ones but
// not the new, SERVICE_UNREGISTERING before the service goes (it is still usable then).
// The event's reference has no particular interface identifier.

#include <cstdint>
#include <ostream>

#include "cppmicroservices/FrameworkConfig.h"
#include "cppmicroservices/ServiceReference.h"

namespace cppmicroservices {

class US_Framework_EXPORT ServiceEvent {
 public:
  enum Type : uint32_t {
    SERVICE_REGISTERED = 0x00000001,
    SERVICE_MODIFIED = 0x00000002,
    SERVICE_UNREGISTERING = 0x00000004,
    SERVICE_MODIFIED_ENDMATCH = 0x00000008
  };

  // An invalid event.
  ServiceEvent();
  ServiceEvent(Type type, const ServiceReferenceBase& reference);
  ServiceEvent(const ServiceEvent& other);
  ServiceEvent& operator=(const ServiceEvent& other);
  ~ServiceEvent();

  explicit operator bool() const;

  ServiceReferenceU GetServiceReference() const;
  template <class S>
  ServiceReference<S> GetServiceReference() const {
    return GetServiceReference();
  }
  Type GetType() const;

 private:
  bool valid;
  Type type;
  ServiceReferenceU reference;
};

US_Framework_EXPORT std::ostream& operator<<(std::ostream& os, const ServiceEvent::Type& type);
US_Framework_EXPORT std::ostream& operator<<(std::ostream& os, const ServiceEvent& event);

}  // namespace cppmicroservices
