#pragma once
// connector::Address: where a delivery is headed, the connector service name (for example
// "connector/json/deserialize"). A plain value: copyable, movable; not synchronised, so one
// object must not be written from two threads at once. Providers pass it through untouched.
#include <string>
#include <utility>

namespace connector {

class Address {
 public:
  // An address of no service (an empty name).
  Address() = default;
  explicit Address(std::string serviceName) : serviceName_(std::move(serviceName)) {}

  // The name as given; valid as long as this object is and is not assigned to.
  const std::string& serviceName() const noexcept { return serviceName_; }

  // Equal when the service names are.
  friend bool operator==(const Address& a, const Address& b) {
    return a.serviceName_ == b.serviceName_;
  }
  friend bool operator!=(const Address& a, const Address& b) { return !(a == b); }

 private:
  std::string serviceName_;
};

}  // namespace connector
