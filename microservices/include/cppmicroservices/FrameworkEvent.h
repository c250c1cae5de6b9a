/*
 * Carries one framework occurrence as a type, a source bundle, a message and an optional
 * exception. The details sit in a record behind a shared pointer, so copies of an event refer to
 * the same record, and the public interface offers no setter to change it.
 */
#pragma once
// A framework-wide event: started, stopped, errors from listeners, activators and factories.

#include <cstdint>
#include <exception>
#include <memory>
#include <ostream>
#include <string>

#include "cppmicroservices/FrameworkExport.h"

namespace cppmicroservices {

class Bundle;
class FrameworkEventData;

class US_Framework_EXPORT FrameworkEvent {
 public:
  enum Type : uint32_t {
    FRAMEWORK_STARTED = 0x00000001,
    FRAMEWORK_ERROR = 0x00000002,
    FRAMEWORK_WARNING = 0x00000010,
    FRAMEWORK_INFO = 0x00000020,
    FRAMEWORK_STOPPED = 0x00000040,
    FRAMEWORK_STOPPED_UPDATE = 0x00000080,
    FRAMEWORK_WAIT_TIMEDOUT = 0x00000200
  };

  // An invalid event.
  FrameworkEvent();
  FrameworkEvent(Type type, const Bundle& bundle, const std::string& message,
                 std::exception_ptr const exception = nullptr);

  explicit operator bool() const;
  Bundle GetBundle() const;
  std::string GetMessage() const;
  // Null when the event was built without an exception, so test the result before
  // std::rethrow_exception, which requires a non-null pointer.
  std::exception_ptr GetThrowable() const;
  Type GetType() const;

 private:
  std::shared_ptr<FrameworkEventData> d;
};

US_Framework_EXPORT std::ostream& operator<<(std::ostream& os, FrameworkEvent::Type eventType);
US_Framework_EXPORT std::ostream& operator<<(std::ostream& os, const FrameworkEvent& evt);
US_Framework_EXPORT bool operator==(const FrameworkEvent& rhs, const FrameworkEvent& lhs);

}  // namespace cppmicroservices
