#pragma once
// The services registered in one framework, indexed by id and by interface identifier.
//
// `mutex` guards the indexes only; it is released before any event is delivered. Thread-safe.
// Adding and removing a service cost the same however many are registered, so that a bundle
// or framework stopping with N services takes time linear in N.
// RegisterService validates everything before touching the indexes (std::invalid_argument),
// so a refused registration leaves the registry unchanged.

#include "cppmicroservices/LDAPFilter.h"
#include "cppmicroservices/ServiceInterface.h"
#include "cppmicroservices/ServiceProperties.h"
#include "cppmicroservices/ServiceReferenceBase.h"
#include "cppmicroservices/ServiceRegistrationBase.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace cppmicroservices {
class BundleContextPrivate;
class BundlePrivate;
class ServiceRegistrationBasePrivate;
}  // namespace cppmicroservices

namespace cppmicroservices::detail {

class CoreContext;

// Copies `in` into case-insensitive properties; refuses keys differing only in case and a
// service.ranking that is not an int; a missing service.ranking becomes 0.
std::shared_ptr<AnyMap> MakeServiceProperties(ServiceProperties const& in);

class ServiceRegistry {
 public:
  explicit ServiceRegistry(CoreContext& core);
  ServiceRegistry(ServiceRegistry const&) = delete;
  ServiceRegistry& operator=(ServiceRegistry const&) = delete;

  // Registers for `context`'s bundle; IllegalStateException once the context is closed.
  ServiceRegistrationBase RegisterService(BundleContextPrivate& context,
                                          InterfaceMapConstPtr const& service,
                                          ServiceProperties const& properties);

  // Refuses further registrations through `context`; afterwards RegisteredBy lists every
  // service the bundle registered through it.
  void Close(BundleContextPrivate& context);

  // Registered services under `clazz` ("" = all) matching `filter` (may be null), best first.
  std::vector<ServiceReferenceBase> Get(std::string const& clazz, LDAPFilter const* filter) const;

  void Remove(ServiceRegistrationBasePrivate const& reg);
  std::vector<std::shared_ptr<ServiceRegistrationBasePrivate>> All() const;
  std::vector<std::shared_ptr<ServiceRegistrationBasePrivate>> RegisteredBy(long bundleId) const;

 private:
  CoreContext& core;
  using RegPtr = std::shared_ptr<ServiceRegistrationBasePrivate>;
  // The services of one interface in no particular order (Get sorts), with each one's place,
  // so that removal swaps the last one into the gap.
  struct ClassIndex {
    std::vector<RegPtr> list;
    std::unordered_map<long, std::size_t> place;  // service id -> index in list
  };

  mutable std::mutex mutex;  // guards nextId, services, byClass, byBundle
  long nextId = 1;
  std::map<long, RegPtr> services;
  std::unordered_map<std::string, ClassIndex> byClass;
  std::unordered_map<long, std::map<long, RegPtr>> byBundle;  // bundle id -> id -> service
};

}  // namespace cppmicroservices::detail
