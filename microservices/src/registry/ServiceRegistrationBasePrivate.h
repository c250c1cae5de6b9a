#pragma once
// The framework's record of one registered service, shared by its registration and
// reference handles (which may outlive the framework).
//
// `mutex` guards the mutable state: lifecycle, properties and the per-bundle uses. It is
// never held while calling out (factories, listeners). Uses: each GetService call adds one
// to its bundle's count; the returned pointer's deleter takes it away again, and the last one
// of a bundle ends that bundle's use (and, for factories, ungets the bundle's instance).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "cppmicroservices/AnyMap.h"
#include "cppmicroservices/ServiceFactory.h"
#include "cppmicroservices/ServiceInterface.h"

namespace cppmicroservices {

class BundlePrivate;
namespace detail {
class CoreContext;
}

class ServiceRegistrationBasePrivate
    : public std::enable_shared_from_this<ServiceRegistrationBasePrivate> {
 public:
  enum class State { Registered, Unregistering, Unregistered };

  ServiceRegistrationBasePrivate(std::weak_ptr<detail::CoreContext> core,
                                 const std::shared_ptr<BundlePrivate>& bundle, long id,
                                 InterfaceMapConstPtr service,
                                 std::shared_ptr<ServiceFactory> factory,
                                 std::shared_ptr<const AnyMap> properties,
                                 const std::vector<std::string>& classes, int ranking);
  // `classes` must be the objectclass value held by `properties`, and `ranking` their
  // service.ranking: the caller has both at hand, and each lookup walks the map again.

  ServiceRegistrationBasePrivate(const ServiceRegistrationBasePrivate&) = delete;
  ServiceRegistrationBasePrivate& operator=(const ServiceRegistrationBasePrivate&) = delete;

  std::shared_ptr<const AnyMap> Properties() const;
  // Swaps in new properties; returns the old ones, or null when no longer registered.
  std::shared_ptr<const AnyMap> ReplaceProperties(std::shared_ptr<const AnyMap> properties);

  State GetState() const;
  bool IsAvailable() const { return GetState() != State::Unregistered; }
  // Registered -> Unregistering; false if it was not Registered.
  bool BeginUnregister();
  // Marks the service gone and ends every use (ungetting factory instances).
  void FinishUnregister();

  int Ranking() const { return ranking.load(std::memory_order_relaxed); }

  // The service objects for `getter`, counted as one use by it; null when the service is gone
  // or its factory failed. The use ends when the last copy of the result is dropped.
  InterfaceMapConstPtr Acquire(const std::shared_ptr<BundlePrivate>& getter);
  // A new object from the prototype factory for `getter`, ungot when the last copy of the
  // result is dropped or when the service goes (not when `getter` stops); null when the service
  // is gone or the factory failed. Not counted as a use (UsingBundles). Both as on the real
  // framework.
  InterfaceMapConstPtr AcquirePrototype(const std::shared_ptr<BundlePrivate>& getter);
  // Ends every counted use by the bundle (it stopped); later releases of its pointers do
  // nothing. Its prototype objects stay until dropped.
  void ReleaseAll(long bundleId);
  bool IsUsedBy(long bundleId) const;
  std::vector<std::shared_ptr<BundlePrivate>> UsingBundles() const;

  const std::weak_ptr<detail::CoreContext> core;
  const std::weak_ptr<BundlePrivate> bundle;
  const long bundleId;
  const long id;
  // The properties as registered, kept for `classes`, which is their objectclass value: the
  // service's interfaces are not copied once more for the registry.
  const std::shared_ptr<const AnyMap> registered;
  const std::vector<std::string>& classes;  // sorted, unique; never changes
  const std::shared_ptr<ServiceFactory> factory;

  // Where the registry keeps this service: its index in the list of all services, in its
  // bundle's and in that of each of `classes` (in that order), with those lists, so that removal
  // neither searches nor hashes names. The first two interfaces' places are kept here in the
  // record (a factory's service has two: its interface and the factory's key): with 100,000
  // services every other buffer touched is one more cache miss per removal, and one more
  // allocation per registration. Guarded by the registry's mutex.
  using List = std::vector<std::shared_ptr<ServiceRegistrationBasePrivate>>;
  struct Place {
    List* list = nullptr;
    std::size_t at = 0;
  };
  struct Places {
    std::size_t all = 0;
    Place bundle;
    Place firstClasses[2];
    std::vector<Place> moreClasses;
    Place& Class(std::size_t i) { return i < 2 ? firstClasses[i] : moreClasses[i - 2]; }
  } places;

 private:
  struct Use {
    std::weak_ptr<BundlePrivate> bundle;
    long count = 0;
    std::uint64_t generation = 0;   // of the counted use; a new one each time `count` leaves 0
    InterfaceMapConstPtr instance;  // a factory's object for this bundle
    // Objects a prototype factory made for this bundle that are still held, not counted; the
    // entry lives while `count` or this is not empty.
    std::unordered_map<const InterfaceMap*, InterfaceMapConstPtr> prototypes;
  };

  InterfaceMapConstPtr Wrap(InterfaceMapConstPtr objects, long bundleId, std::uint64_t generation);
  InterfaceMapConstPtr WrapPrototype(InterfaceMapConstPtr objects, long bundleId);
  // `user`'s entry in `uses`, made when it has none; with `mutex` held.
  Use& UseOf(const std::shared_ptr<BundlePrivate>& user);
  // One more counted use; the first one tells `user`, so that its stop ends the use. With
  // `mutex` held.
  void BeginCounted(Use& use, const std::shared_ptr<BundlePrivate>& user);
  void Release(long bundleId, std::uint64_t generation);
  void ReleasePrototype(long bundleId, const InterfaceMap* object);
  // Ungets every object `use` holds; without `mutex`.
  void UngetAll(Use& use);
  InterfaceMapConstPtr CallFactory(const std::shared_ptr<BundlePrivate>& getter);
  void Unget(const std::shared_ptr<BundlePrivate>& user, const InterfaceMapConstPtr& instance);

  std::atomic<int> ranking{0};
  mutable std::mutex mutex;  // guards state, service, properties, uses, nextGeneration
  State state = State::Registered;
  InterfaceMapConstPtr service;
  std::shared_ptr<const AnyMap> properties;
  std::map<long, Use> uses;
  std::uint64_t nextGeneration = 0;
};

}  // namespace cppmicroservices
