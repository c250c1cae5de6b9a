/*
 * A service event is a small value: a validity flag, a type and a reference, set at construction
 * and handed out by the getters. A default-constructed event is invalid, yet its type reads as
 * SERVICE_REGISTERED, so test the event as a bool first; printing it gives NONE.
 */
#include "cppmicroservices/ServiceEvent.h"

#include "util/HandleAccess.h"

namespace cppmicroservices {

ServiceEvent::ServiceEvent() : valid(false), type(SERVICE_REGISTERED) {}

ServiceEvent::ServiceEvent(Type t, const ServiceReferenceBase& ref)
    : valid(true), type(t), reference(ref) {
  // Clears the interface id on the event's own member, so listeners get an untyped reference
  // whatever interface `ref` was for.
  detail::HandleAccess::SetInterfaceId(reference, std::string());
}

ServiceEvent::ServiceEvent(const ServiceEvent& other) = default;
ServiceEvent& ServiceEvent::operator=(const ServiceEvent& other) = default;
ServiceEvent::~ServiceEvent() = default;

ServiceEvent::operator bool() const {
  return valid;
}
ServiceReferenceU ServiceEvent::GetServiceReference() const {
  return reference;
}
ServiceEvent::Type ServiceEvent::GetType() const {
  return type;
}

std::ostream& operator<<(std::ostream& os, const ServiceEvent::Type& type) {
  switch (type) {
    case ServiceEvent::SERVICE_REGISTERED:
      return os << "REGISTERED";
    case ServiceEvent::SERVICE_MODIFIED:
      return os << "MODIFIED";
    case ServiceEvent::SERVICE_UNREGISTERING:
      return os << "UNREGISTERING";
    case ServiceEvent::SERVICE_MODIFIED_ENDMATCH:
      return os << "MODIFIED_ENDMATCH";
  }
  // Reached for a value outside the four enumerators, such as one made by a cast.
  return os << "unknown service event type (" << static_cast<uint32_t>(type) << ")";
}

std::ostream& operator<<(std::ostream& os, const ServiceEvent& event) {
  if (!event) {
    return os << "NONE";
  }
  return os << event.GetType();
}

}  // namespace cppmicroservices
