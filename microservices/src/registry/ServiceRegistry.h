#pragma once
// The services registered in one framework, indexed by id and by interface identifier.
//
// `mutex` guards the indexes only; it is released before any event is delivered. Thread-safe.
// Adding and removing a service cost the same however many are registered, so that a bundle
// or framework stopping with N services takes time linear in N.
// RegisterService validates everything before touching the indexes (std::invalid_argument; keys
// differing only in case std::runtime_error),
// so a refused registration leaves the registry unchanged.

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "ServiceRegistrationBasePrivate.h"
#include "cppmicroservices/LDAPFilter.h"
#include "cppmicroservices/ServiceInterface.h"
#include "cppmicroservices/ServiceProperties.h"
#include "cppmicroservices/ServiceReference.h"
#include "cppmicroservices/ServiceReferenceBase.h"
#include "cppmicroservices/ServiceRegistrationBase.h"

namespace cppmicroservices {
class BundleContextPrivate;
class BundlePrivate;
class ServiceRegistrationBasePrivate;
}  // namespace cppmicroservices

namespace cppmicroservices::detail {

class CoreContext;

// Copies `in` into case-insensitive properties; refuses keys differing only in case and a
// service.ranking that is not an int; a service without one ranks 0 and is given none. The ranking
// is stored in `ranking` when given.
std::shared_ptr<AnyMap> MakeServiceProperties(const ServiceProperties& in, int* ranking = nullptr);
// The same, taking the entries over: a case-insensitive `in` is kept as it is. HeaderValue
// entries refer into `owner`'s headers, which the result keeps alive (see PreparedRegistration.h);
// with a null `owner` they are kept as they are.
std::shared_ptr<AnyMap> MakeServiceProperties(AnyMap&& in,
                                              const std::shared_ptr<const BundlePrivate>& owner,
                                              int* ranking = nullptr);

class ServiceRegistry {
 public:
  explicit ServiceRegistry(CoreContext& core);
  ServiceRegistry(const ServiceRegistry&) = delete;
  ServiceRegistry& operator=(const ServiceRegistry&) = delete;

  // Registers for `context`'s bundle; IllegalStateException once the context is closed.
  ServiceRegistrationBase RegisterService(BundleContextPrivate& context,
                                          const InterfaceMapConstPtr& service,
                                          const ServiceProperties& properties);
  // The same with properties taken over (see PreparedRegistration.h).
  ServiceRegistrationBase RegisterService(BundleContextPrivate& context,
                                          const InterfaceMapConstPtr& service, AnyMap&& properties);

  // Refuses further registrations through `context`; afterwards RegisteredBy lists every
  // service the bundle registered through it.
  void Close(BundleContextPrivate& context);

  // Registered services under `clazz` ("" = all) matching `filter` (may be null), best first.
  std::vector<ServiceReferenceU> Get(const std::string& clazz, const LDAPFilter* filter) const;

  // Once per service, when it is unregistered.
  void Remove(ServiceRegistrationBasePrivate& reg);
  // Both in the order the services were registered.
  std::vector<std::shared_ptr<ServiceRegistrationBasePrivate>> All() const;
  std::vector<std::shared_ptr<ServiceRegistrationBasePrivate>> RegisteredBy(long bundleId) const;

 private:
  // What RegisterService learns from the context and the InterfaceMap before it looks at the
  // properties, so that errors come in the order they always did.
  struct Checked {
    std::shared_ptr<BundlePrivate> bundle;
    std::shared_ptr<ServiceFactory> factory;
    std::vector<std::string> classes;  // sorted, unique, without a leading "::"
  };
  static Checked Check(BundleContextPrivate& context, const InterfaceMapConstPtr& service);
  ServiceRegistrationBase Insert(BundleContextPrivate& context, const InterfaceMapConstPtr& service,
                                 Checked checked, std::shared_ptr<AnyMap> props, int ranking);

  CoreContext& core;
  using RegPtr = std::shared_ptr<ServiceRegistrationBasePrivate>;
  using List = ServiceRegistrationBasePrivate::List;

  // Each service knows its place in every list (ServiceRegistrationBasePrivate::places), so
  // removal moves the last one into the gap: no search, no per-service nodes to allocate and
  // free, which with 100,000 services would be a cache miss each. Lists are in no particular
  // order; Get, All and RegisteredBy sort what they return.
  mutable std::mutex mutex;  // guards nextId, all, byClass, byBundle and every service's places
  long nextId = 1;
  List all;
  // Node-based: the services keep pointers to these lists, which stay put while not empty.
  std::unordered_map<std::string, List> byClass;
  std::unordered_map<long, List> byBundle;
  static constexpr std::size_t kExpectedBundles = 1024;
};

}  // namespace cppmicroservices::detail
