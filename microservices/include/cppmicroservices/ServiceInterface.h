#pragma once
// Interface identifiers and interface maps.
//
// A service is registered under one or more interface identifiers: by default the demangled,
// fully qualified name of the interface type (us_service_interface_iid<T>()), or the text given
// with CPPMICROSERVICES_DECLARE_SERVICE_INTERFACE. An InterfaceMap holds one pointer per
// identifier to the same service object. MakeInterfaceMap builds one from an implementation
// (checked at compile time) or from a ServiceFactory (null factory: ServiceException).

#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>

#include "cppmicroservices/FrameworkConfig.h"
#include "cppmicroservices/ServiceException.h"

namespace cppmicroservices {
namespace detail {
US_Framework_EXPORT std::string GetDemangledName(const std::type_info& typeInfo);
}  // namespace detail
}  // namespace cppmicroservices

// Computed once per type and library, thread-safe.
template <class T>
const std::string& us_service_interface_iid() {
  static std::string const name = cppmicroservices::detail::GetDemangledName(typeid(T));
  return name;
}

template <>
inline const std::string& us_service_interface_iid<void>() {
  static std::string const name;
  return name;
}

#define CPPMICROSERVICES_DECLARE_SERVICE_INTERFACE(_service_interface_type, _service_interface_id) \
  template <>                                                                                      \
  inline const std::string& us_service_interface_iid<_service_interface_type>() {                  \
    static std::string const name(_service_interface_id);                                          \
    return name;                                                                                   \
  }

namespace cppmicroservices {

class ServiceFactory;

using InterfaceMap = std::unordered_map<std::string, std::shared_ptr<void>>;
using InterfaceMapPtr = std::shared_ptr<InterfaceMap>;
using InterfaceMapConstPtr = std::shared_ptr<const InterfaceMap>;

namespace detail {
// The key under which an interface map carries the ServiceFactory that produces the service.
inline const std::string& ServiceFactoryKey() {
  static std::string const key = "org.cppmicroservices.factory";
  return key;
}
}  // namespace detail

template <class... Interfaces>
class MakeInterfaceMap {
 public:
  template <class Impl>
  MakeInterfaceMap(const std::shared_ptr<Impl>& impl)
      : m_interfaceMap(std::make_shared<InterfaceMap>()) {
    static_assert(sizeof...(Interfaces) > 0, "At least one interface is needed");
    static_assert((std::is_convertible_v<Impl*, Interfaces*> && ...),
                  "The implementation type does not implement every given interface");
    (m_interfaceMap->emplace(us_service_interface_iid<Interfaces>(),
                             std::shared_ptr<void>(std::static_pointer_cast<Interfaces>(impl))),
     ...);
  }

  MakeInterfaceMap(std::shared_ptr<ServiceFactory> factory)
      : m_interfaceMap(std::make_shared<InterfaceMap>()) {
    if (!factory) {
      throw ServiceException("The service factory argument must not be null.");
    }
    std::shared_ptr<void> untyped(factory);
    (m_interfaceMap->emplace(us_service_interface_iid<Interfaces>(), untyped), ...);
    m_interfaceMap->emplace(detail::ServiceFactoryKey(), untyped);
  }

  operator InterfaceMapPtr() { return m_interfaceMap; }
  operator InterfaceMapConstPtr() { return m_interfaceMap; }

 private:
  InterfaceMapPtr m_interfaceMap;
};

// The entry for `interfaceId`, or the first entry when it is empty; nullptr if absent.
inline std::shared_ptr<void> ExtractInterface(const InterfaceMapConstPtr& map,
                                              const std::string& interfaceId) {
  if (!map) {
    return nullptr;
  }
  if (interfaceId.empty()) {
    return map->empty() ? nullptr : map->begin()->second;
  }
  auto it = map->find(interfaceId);
  return it == map->end() ? nullptr : it->second;
}

// The typed entry for Interface; nullptr if absent or if the map describes a factory.
template <class Interface>
std::shared_ptr<Interface> ExtractInterface(const InterfaceMapConstPtr& map) {
  if (!map || map->count(detail::ServiceFactoryKey()) != 0) {
    return nullptr;
  }
  return std::static_pointer_cast<Interface>(
      ExtractInterface(map, us_service_interface_iid<Interface>()));
}

template <class T>
std::shared_ptr<ServiceFactory> ToFactory(const std::shared_ptr<T>& factory) {
  return std::static_pointer_cast<ServiceFactory>(factory);
}

}  // namespace cppmicroservices
