#pragma once
// A handle on one service registration, as seen through one interface identifier.
//
// Copies share the registration. The reference is valid (operator bool) from registration
// until the service is unregistered; its properties stay readable afterwards. A default
// constructed reference is invalid and returns empty values. Ordering: a lower
// service.ranking is less; at equal ranking a higher service.id is less, so the greatest
// reference is the best service. Equality means the same registration. Thread-safe.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cppmicroservices/Any.h"
#include "cppmicroservices/FrameworkConfig.h"

namespace cppmicroservices {

class Bundle;
class ServiceRegistrationBasePrivate;
template <class S>
class ServiceReference;
namespace detail {
struct HandleAccess;
}

class US_Framework_EXPORT ServiceReferenceBase {
 public:
  ServiceReferenceBase(const ServiceReferenceBase& ref);
  ServiceReferenceBase(ServiceReferenceBase&& ref) noexcept;
  ~ServiceReferenceBase();

  explicit operator bool() const;
  ServiceReferenceBase& operator=(std::nullptr_t);
  ServiceReferenceBase& operator=(const ServiceReferenceBase& reference);
  ServiceReferenceBase& operator=(ServiceReferenceBase&& reference) noexcept;

  // Case-insensitive key; empty Any when absent.
  Any GetProperty(const std::string& key) const;
  void GetPropertyKeys(std::vector<std::string>& keys) const;
  std::vector<std::string> GetPropertyKeys() const;
  // The registering bundle; an invalid Bundle once the service is unregistered.
  Bundle GetBundle() const;
  // The bundles that currently hold the service got through GetService.
  std::vector<Bundle> GetUsingBundles() const;
  std::string GetInterfaceId() const;
  // True when the service was registered under `interfaceid`.
  bool IsConvertibleTo(const std::string& interfaceid) const;

  bool operator<(const ServiceReferenceBase& reference) const;
  bool operator==(const ServiceReferenceBase& reference) const;
  bool operator!=(const ServiceReferenceBase& reference) const { return !(*this == reference); }

  std::size_t Hash() const;

 private:
  template <class S>
  friend class ServiceReference;
  friend struct detail::HandleAccess;

  ServiceReferenceBase();
  ServiceReferenceBase(std::shared_ptr<ServiceRegistrationBasePrivate> reg,
                       std::string interfaceId);
  void SetInterfaceId(const std::string& interfaceId);

  std::shared_ptr<ServiceRegistrationBasePrivate> reg;
  std::string interfaceId;
};

}  // namespace cppmicroservices

namespace std {
template <>
struct hash<cppmicroservices::ServiceReferenceBase> {
  std::size_t operator()(const cppmicroservices::ServiceReferenceBase& ref) const {
    return ref.Hash();
  }
};
}  // namespace std
