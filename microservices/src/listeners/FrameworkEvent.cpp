/*
 * Implements the framework event as a handle on shared data: type, bundle, message and an optional
 * exception. An event without data is null: its getters return defaults and it prints as NONE.
 * Otherwise the stream operator prints the type's name and the message, leaving out the bundle and
 * the exception.
 */
#include "cppmicroservices/FrameworkEvent.h"

#include "cppmicroservices/Bundle.h"

namespace cppmicroservices {

class FrameworkEventData {
 public:
  FrameworkEvent::Type type;
  Bundle bundle;
  std::string message;
  // Shares ownership of the exception, which stays alive at least as long as this data; null when
  // none was given.
  std::exception_ptr error;
};

FrameworkEvent::FrameworkEvent() = default;
FrameworkEvent::FrameworkEvent(Type type, const Bundle& bundle, const std::string& message,
                               std::exception_ptr const exception)
    : d(std::make_shared<FrameworkEventData>(
          FrameworkEventData{type, bundle, message, exception})) {}

FrameworkEvent::operator bool() const {
  return static_cast<bool>(d);
}
Bundle FrameworkEvent::GetBundle() const {
  return d ? d->bundle : Bundle();
}
std::string FrameworkEvent::GetMessage() const {
  return d ? d->message : std::string();
}
std::exception_ptr FrameworkEvent::GetThrowable() const {
  return d ? d->error : nullptr;
}
FrameworkEvent::Type FrameworkEvent::GetType() const {
  // A null event reports FRAMEWORK_ERROR too, so test the event before trusting its type.
  return d ? d->type : FRAMEWORK_ERROR;
}

std::ostream& operator<<(std::ostream& os, FrameworkEvent::Type eventType) {
  switch (eventType) {
    case FrameworkEvent::FRAMEWORK_STARTED:
      return os << "STARTED";
    case FrameworkEvent::FRAMEWORK_ERROR:
      return os << "ERROR";
    case FrameworkEvent::FRAMEWORK_WARNING:
      return os << "WARNING";
    case FrameworkEvent::FRAMEWORK_INFO:
      return os << "INFO";
    case FrameworkEvent::FRAMEWORK_STOPPED:
      return os << "STOPPED";
    case FrameworkEvent::FRAMEWORK_STOPPED_UPDATE:
      return os << "STOPPED_UPDATE";
    case FrameworkEvent::FRAMEWORK_WAIT_TIMEDOUT:
      return os << "WAIT_TIMEDOUT";
  }
  // A value without an enumerator is printed as a number, not dropped.
  return os << "Unknown framework event type (" << static_cast<uint32_t>(eventType) << ")";
}

std::ostream& operator<<(std::ostream& os, const FrameworkEvent& evt) {
  if (!evt) {
    return os << "NONE";
  }
  os << "FrameworkEvent: [" << evt.GetType() << "] " << evt.GetMessage();
  return os;
}

// Goes through the getters, so a null event needs no branch. Exceptions count as equal only when
// both pointers refer to the same exception object or both are null; equal texts are not enough.
bool operator==(const FrameworkEvent& rhs, const FrameworkEvent& lhs) {
  return rhs.GetType() == lhs.GetType() && rhs.GetBundle() == lhs.GetBundle() &&
         rhs.GetMessage() == lhs.GetMessage() && rhs.GetThrowable() == lhs.GetThrowable();
}

}  // namespace cppmicroservices
