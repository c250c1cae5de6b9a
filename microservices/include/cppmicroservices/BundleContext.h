#pragma once
// A bundle's access to the framework: service registry, listeners, bundles.
//
// The framework creates a bundle's context when the bundle starts and invalidates it when the
// bundle stops; the system bundle's context lives from Framework::Init to Framework::Stop.
// Every member of an invalid context throws IllegalStateException("The bundle context is no
// longer valid"); a default constructed context is invalid. Bad arguments are refused with
// std::invalid_argument (malformed filter, empty interface map, wrongly typed framework
// properties), std::runtime_error (property keys that differ only in case) or ServiceException,
// leaving the registry unchanged. Listeners are called
// synchronously on the thread that caused the event with no framework lock held.
// Thread-safe.

#include <memory>
#include <string>
#include <vector>

#include "cppmicroservices/AnyMap.h"
#include "cppmicroservices/GlobalConfig.h"
#include "cppmicroservices/IllegalStateException.h"
#include "cppmicroservices/ListenerFunctors.h"
#include "cppmicroservices/ListenerToken.h"
#include "cppmicroservices/ServiceInterface.h"
#include "cppmicroservices/ServiceRegistration.h"

namespace cppmicroservices {

class Bundle;
class BundleContextPrivate;
class ServiceFactory;
template <class S>
class ServiceObjects;
namespace detail {
class CoreContext;
struct HandleAccess;
}  // namespace detail

class US_Framework_EXPORT BundleContext {
 public:
  BundleContext();

  bool operator==(const BundleContext& rhs) const;
  bool operator!=(const BundleContext& rhs) const { return !(*this == rhs); }
  bool operator<(const BundleContext& rhs) const;
  explicit operator bool() const;
  BundleContext& operator=(std::nullptr_t);

  // A framework property; empty when absent.
  Any GetProperty(const std::string& key) const;
  AnyMap GetProperties() const;

  Bundle GetBundle() const;
  // An invalid Bundle when no bundle has this id.
  Bundle GetBundle(long id) const;
  std::vector<Bundle> GetBundles(const std::string& location) const;
  std::vector<Bundle> GetBundles() const;

  [[nodiscard]] ServiceRegistrationU RegisterService(
      const InterfaceMapConstPtr& service,
      const ServiceProperties& properties = ServiceProperties());

  template <class I1, class... Interfaces, class Impl>
  ServiceRegistration<I1, Interfaces...> RegisterService(
      const std::shared_ptr<Impl>& impl,
      const ServiceProperties& properties = ServiceProperties()) {
    InterfaceMapConstPtr servicePointers = MakeInterfaceMap<I1, Interfaces...>(impl);
    return ServiceRegistration<I1, Interfaces...>(RegisterService(servicePointers, properties));
  }

  template <class I1, class... Interfaces>
  ServiceRegistration<I1, Interfaces...> RegisterService(
      const std::shared_ptr<ServiceFactory>& factory,
      const ServiceProperties& properties = ServiceProperties()) {
    InterfaceMapConstPtr servicePointers = MakeInterfaceMap<I1, Interfaces...>(factory);
    return ServiceRegistration<I1, Interfaces...>(RegisterService(servicePointers, properties));
  }

  // References registered under `clazz` ("" = every service; a leading "::" is ignored) that
  // match `filter` ("" = no filter), best first.
  std::vector<ServiceReferenceU> GetServiceReferences(const std::string& clazz,
                                                      const std::string& filter = std::string());

  template <class S>
  std::vector<ServiceReference<S>> GetServiceReferences(const std::string& filter = std::string()) {
    const std::string& clazz = us_service_interface_iid<S>();
    if (clazz.empty()) {
      throw ServiceException(
          "The service interface class has no CPPMICROSERVICES_DECLARE_SERVICE_INTERFACE macro");
    }
    std::vector<ServiceReferenceU> refs = GetServiceReferences(clazz, filter);
    std::vector<ServiceReference<S>> result;
    result.reserve(refs.size());
    for (const ServiceReferenceU& ref : refs) {
      result.push_back(ServiceReference<S>(ref));
    }
    return result;
  }

  // The best reference under `clazz`, or an invalid one.
  ServiceReferenceU GetServiceReference(const std::string& clazz);

  template <class S>
  ServiceReference<S> GetServiceReference() {
    const std::string& clazz = us_service_interface_iid<S>();
    if (clazz.empty()) {
      throw ServiceException(
          "The service interface class has no CPPMICROSERVICES_DECLARE_SERVICE_INTERFACE macro");
    }
    return ServiceReference<S>(GetServiceReference(clazz));
  }

  // The service object for the reference's interface identifier (the first entry when it has
  // none). Each call counts one use by this context's bundle; the use ends when the last copy of
  // the returned pointer is dropped. An invalid reference (default constructed, or its service
  // unregistered) throws std::invalid_argument; a failing factory gives null.
  std::shared_ptr<void> GetService(const ServiceReferenceBase& reference);
  InterfaceMapConstPtr GetService(const ServiceReferenceU& reference);

  template <class S>
  std::shared_ptr<S> GetService(const ServiceReference<S>& reference) {
    return std::static_pointer_cast<S>(
        GetService(static_cast<const ServiceReferenceBase&>(reference)));
  }

  // The service objects of `reference`'s service for this context (see ServiceObjects.h, which
  // the caller includes); std::invalid_argument for an invalid reference.
  template <class S>
  ServiceObjects<S> GetServiceObjects(const ServiceReference<S>& reference) {
    if (!d) {
      throw IllegalStateException("The bundle context is no longer valid");
    }
    return ServiceObjects<S>(d, reference);
  }

  // `filter` ("" = every service event) is parsed at once: std::invalid_argument if malformed.
  ListenerToken AddServiceListener(const ServiceListener& delegate,
                                   const std::string& filter = std::string());
  ListenerToken AddBundleListener(const BundleListener& delegate);
  ListenerToken AddFrameworkListener(const FrameworkListener& delegate);
  // Unknown or invalid tokens are ignored.
  void RemoveListener(ListenerToken token);

  // Installs the bundles a shared library carries (or the one bundle `bundleManifest`
  // describes, when it is not empty). Throws std::runtime_error naming the location; on
  // failure nothing is installed. Installing a location again returns its bundles.
  std::vector<Bundle> InstallBundles(
      const std::string& location,
      const AnyMap& bundleManifest = AnyMap(any_map::UNORDERED_MAP_CASEINSENSITIVE_KEYS));

 private:
  friend struct detail::HandleAccess;
  BundleContext(std::shared_ptr<detail::CoreContext> c, std::shared_ptr<BundleContextPrivate> d);

  std::shared_ptr<detail::CoreContext> c;
  std::shared_ptr<BundleContextPrivate> d;
};

namespace detail {
// Makes a context handle from the opaque pointer a bundle library was given; an invalid
// context for nullptr.
US_Framework_EXPORT BundleContext MakeBundleContext(BundleContextPrivate* d);
}  // namespace detail

// The opaque record behind a context, as handed to bundle libraries by runtimes that load them
// (the Declarative Services runtime); null for an invalid context.
US_Framework_EXPORT std::shared_ptr<BundleContextPrivate> GetPrivate(const BundleContext& context);

}  // namespace cppmicroservices
