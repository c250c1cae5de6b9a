#include "ServiceRegistry.h"

#include <algorithm>
#include <stdexcept>

#include "PreparedRegistration.h"
#include "ServiceRegistrationBasePrivate.h"
#include "bundle/BundlePrivate.h"
#include "bundle/CoreContext.h"
#include "cppmicroservices/Constants.h"
#include "cppmicroservices/IllegalStateException.h"
#include "cppmicroservices/PrototypeServiceFactory.h"
#include "util/HandleAccess.h"

namespace cppmicroservices::detail {

namespace {
// Ids are handed out in rising order, so this restores the registration order that Remove
// disturbs. It sorts its own copy, since reordering the registry's lists would falsify the indices
// stored in the records.
std::vector<std::shared_ptr<ServiceRegistrationBasePrivate>> ById(
    std::vector<std::shared_ptr<ServiceRegistrationBasePrivate>> result) {
  std::sort(result.begin(), result.end(),
            [](const auto& a, const auto& b) { return a->id < b->id; });
  return result;
}
}  // namespace

namespace {
// The type must be exactly int: a `long` 5 throws instead of being converted.
int CheckRanking(const AnyMap& props) {
  // A service registered without a ranking shows none, as on the real framework, where a filter
  // on service.ranking does not match it; it ranks as 0.
  const auto ranking = props.find(Constants::SERVICE_RANKING);
  if (ranking == props.end()) {
    return 0;
  }
  if (ranking->second.Type() != typeid(int)) {
    throw std::invalid_argument("The service property " + Constants::SERVICE_RANKING +
                                " must be of type int, not " +
                                GetDemangledName(ranking->second.Type()));
  }
  return *any_cast<int>(&ranking->second);
}

[[noreturn]] void ThrowCaseVariants(const std::string& key) {
  throw std::runtime_error("Properties contain case variants of the key: " + key);
}
}  // namespace

// Copies the entries into a map with case-insensitive keys. Insertion fails when a key that
// differs only in case is already there, so "Foo" next to "foo" throws rather than one of them
// silently winning. ServiceRegistrationBase::SetProperties comes through here too, so later
// changes meet the same checks as the first registration. `ranking` may be null when the caller
// has no use for it.
std::shared_ptr<AnyMap> MakeServiceProperties(const ServiceProperties& in, int* ranking) {
  auto props = std::make_shared<AnyMap>(any_map::UNORDERED_MAP_CASEINSENSITIVE_KEYS);
  for (const auto& entry : in) {
    if (!props->emplace(entry.first, entry.second).second) {
      ThrowCaseVariants(entry.first);
    }
  }
  const int checked = CheckRanking(*props);
  if (ranking != nullptr) {
    *ranking = checked;
  }
  return props;
}

namespace {
// Properties with values that stay in the registering bundle's headers (see HeaderValue): in
// one block with the record that keeps those headers, so whoever holds the map holds both.
struct HeaderBackedProperties {
  HeaderBackedProperties(std::shared_ptr<const BundlePrivate> bundle, AnyMap&& in)
      : headers(std::move(bundle)), map(std::move(in)) {}
  // Declared before `map` and so destroyed after it: the values are gone before the headers they
  // refer to can be released.
  std::shared_ptr<const BundlePrivate> headers;
  AnyMap map;
};

bool RefersToHeaders(const AnyMap& properties) {
  return std::any_of(properties.begin(), properties.end(),
                     [](const auto& entry) { return entry.second.Type() == typeid(HeaderValue); });
}
}  // namespace

std::shared_ptr<AnyMap> MakeServiceProperties(AnyMap&& in,
                                              const std::shared_ptr<const BundlePrivate>& owner,
                                              int* ranking) {
  std::shared_ptr<AnyMap> props;
  // The map already has the right kind of keys and is taken over whole, without visiting its
  // entries to move them.
  if (in.GetType() == any_map::UNORDERED_MAP_CASEINSENSITIVE_KEYS) {
    // No case variants possible.
    if (owner && RefersToHeaders(in)) {
      auto backed = std::make_shared<HeaderBackedProperties>(owner, std::move(in));
      // An aliasing pointer: it points at the map but owns the whole block, so the headers live as
      // long as anyone holds the properties.
      props = std::shared_ptr<AnyMap>(backed, &backed->map);
    } else {
      props = std::make_shared<AnyMap>(std::move(in));
    }
  } else {
    // Decided before the loop below moves the values out of `in`, because it inspects their types
    // and determines where the new map will live.
    const bool backed = owner && RefersToHeaders(in);
    if (backed) {
      auto block = std::make_shared<HeaderBackedProperties>(
          owner, AnyMap(any_map::UNORDERED_MAP_CASEINSENSITIVE_KEYS));
      props = std::shared_ptr<AnyMap>(block, &block->map);
    } else {
      props = std::make_shared<AnyMap>(any_map::UNORDERED_MAP_CASEINSENSITIVE_KEYS);
    }
    for (auto& entry : in) {
      // Values are moved but keys are copied. When this throws, entries before the clash have
      // already given up their values, so `in` counts as consumed either way.
      if (!props->emplace(entry.first, std::move(entry.second)).second) {
        ThrowCaseVariants(entry.first);
      }
    }
    // Leaves the caller an empty map instead of keys with moved-from values.
    in.clear();
  }
  const int checked = CheckRanking(*props);
  if (ranking != nullptr) {
    *ranking = checked;
  }
  return props;
}

ServiceRegistry::ServiceRegistry(CoreContext& c) : core(c) {
  // Room for the services of hundreds of bundles: growing from empty rehashes every bundle's
  // entry, one cache miss each, several times over.
  byBundle.reserve(kExpectedBundles);
}

// Tests the input before the registry is changed and collects what Insert needs: the bundle, the
// factory if there is one, and the interface names without a leading "::", sorted and unique.
ServiceRegistry::Checked ServiceRegistry::Check(BundleContextPrivate& context,
                                                const InterfaceMapConstPtr& service) {
  Checked checked;
  checked.bundle = context.CheckValid();
  if (!service || service->empty()) {
    throw std::invalid_argument("Can't register empty InterfaceMap as a service");
  }
  std::vector<std::string>& classes = checked.classes;
  classes.reserve(service->size());
  for (const auto& entry : *service) {
    if (entry.first.empty()) {
      throw std::invalid_argument("Can't register a service under an empty interface name");
    }
    if (!entry.second) {
      throw std::invalid_argument("Can't register nullptr as a service for interface " +
                                  entry.first);
    }
    if (entry.first == ServiceFactoryKey()) {
      // A static cast checks nothing at run time, so the pointer stored under this key must have
      // been a ServiceFactory pointer.
      checked.factory = std::static_pointer_cast<ServiceFactory>(entry.second);
    }
    // Both spellings mean one interface: "::a::B" and "a::B" are each stored as "a::B". A bare
    // "::" would leave an empty name and is refused.
    const bool qualified = entry.first.compare(0, 2, "::") == 0;
    if (qualified && entry.first.size() == 2) {
      throw std::invalid_argument("Can't register a service under an empty interface name");
    }
    classes.push_back(qualified ? entry.first.substr(2) : entry.first);
  }
  std::sort(classes.begin(), classes.end());
  // A duplicate would enter the service twice in one interface's list, and Remove, which
  // recognises a place by its list, could not tell the two apart.
  classes.erase(std::unique(classes.begin(), classes.end()), classes.end());
  return checked;
}

ServiceRegistrationBase ServiceRegistry::RegisterService(BundleContextPrivate& context,
                                                         const InterfaceMapConstPtr& service,
                                                         const ServiceProperties& properties) {
  Checked checked = Check(context, service);
  int ranking = 0;
  std::shared_ptr<AnyMap> props = MakeServiceProperties(properties, &ranking);
  return Insert(context, service, std::move(checked), std::move(props), ranking);
}

ServiceRegistrationBase ServiceRegistry::RegisterService(BundleContextPrivate& context,
                                                         const InterfaceMapConstPtr& service,
                                                         AnyMap&& properties) {
  // Comes before the properties are moved from, so a rejected service leaves the caller's map
  // untouched.
  Checked checked = Check(context, service);
  int ranking = 0;
  std::shared_ptr<AnyMap> props =
      MakeServiceProperties(std::move(properties), checked.bundle, &ranking);
  return Insert(context, service, std::move(checked), std::move(props), ranking);
}

ServiceRegistrationBase ServiceRegistry::Insert(BundleContextPrivate& context,
                                                const InterfaceMapConstPtr& service,
                                                Checked checked, std::shared_ptr<AnyMap> props,
                                                int ranking) {
  const std::shared_ptr<BundlePrivate>& bundle = checked.bundle;
  const std::shared_ptr<ServiceFactory>& factory = checked.factory;
  std::vector<std::string>& classes = checked.classes;
  Any& objectClass = (*props)[Constants::OBJECTCLASS];
  objectClass = std::move(classes);
  // A scope the registering code gives is kept, as the real framework keeps it: the component
  // runtime registers every component's service through a factory and names its scope itself.
  if (props->find(Constants::SERVICE_SCOPE) == props->end()) {
    std::string scope = Constants::SCOPE_SINGLETON;
    if (factory) {
      scope = dynamic_cast<PrototypeServiceFactory*>(factory.get()) != nullptr
                  ? Constants::SCOPE_PROTOTYPE
                  : Constants::SCOPE_BUNDLE;
    }
    (*props)[Constants::SERVICE_SCOPE] = std::move(scope);
  }

  std::shared_ptr<ServiceRegistrationBasePrivate> reg;
  {
    std::lock_guard<std::mutex> hold(mutex);
    // Checked under the lock, so a bundle that is stopping cannot gain a service its clean-up
    // has already passed over.
    if (context.closed) {
      throw IllegalStateException("The bundle context is no longer valid");
    }
    const long id = nextId++;
    (*props)[Constants::SERVICE_ID] = id;
    reg = std::make_shared<ServiceRegistrationBasePrivate>(
        core.weak_from_this(), bundle, id, service, factory, std::move(props),
        ref_any_cast<std::vector<std::string>>(objectClass), ranking);
    reg->places.all = all.size();
    all.push_back(reg);
    List& mine = byBundle[reg->bundleId];
    reg->places.bundle = {&mine, mine.size()};
    mine.push_back(reg);
    if (reg->classes.size() > 2) {
      reg->places.moreClasses.resize(reg->classes.size() - 2);
    }
    for (std::size_t i = 0; i < reg->classes.size(); ++i) {
      List& list = byClass[reg->classes[i]];
      reg->places.Class(i) = {&list, list.size()};
      list.push_back(reg);
    }
  }
  core.listeners.ServiceChanged(ServiceEvent::SERVICE_REGISTERED, reg);
  return HandleAccess::MakeRegistration(reg);
}

// Gives references by falling ranking, then rising id. An empty `clazz` stands for all services,
// and a null filter accepts each candidate.
std::vector<ServiceReferenceU> ServiceRegistry::Get(const std::string& clazz,
                                                    const LDAPFilter* filter) const {
  // Rankings can change while we sort: order by a snapshot of them, or std::sort would see an
  // inconsistent comparison.
  struct Ranked {
    int ranking;
    long id;
    std::shared_ptr<ServiceRegistrationBasePrivate> reg;
  };
  std::vector<Ranked> ranked;
  // Most interfaces have one service at most: nothing to sort then.
  std::shared_ptr<ServiceRegistrationBasePrivate> single;
  {
    // Straight into the list to sort: no copy of the candidates first.
    std::lock_guard<std::mutex> hold(mutex);
    const List* candidates = &all;
    if (!clazz.empty()) {
      // The keys have no leading "::", so `clazz` must be given without it as well.
      auto it = byClass.find(clazz);
      candidates = it == byClass.end() ? nullptr : &it->second;
    }
    if (candidates != nullptr && candidates->size() == 1) {
      single = candidates->front();
    } else if (candidates != nullptr) {
      ranked.reserve(candidates->size());
      for (const auto& reg : *candidates) {
        // The ranking is read further down, and only for services that pass the checks.
        ranked.push_back(Ranked{0, reg->id, reg});
      }
    }
  }
  if (single) {
    std::vector<ServiceReferenceU> result;
    // The service may have been unregistered since the lock was released; the result is then
    // empty.
    if (single->IsAvailable() && (filter == nullptr || filter->Match(*single->Properties()))) {
      result.resize(1);
      static_cast<ServiceReferenceBase&>(result.front()) =
          HandleAccess::MakeReference(std::move(single), clazz);
    }
    return result;
  }
  // Checked without the registry's lock: availability and matching take each service's own.
  std::size_t kept = 0;
  // Survivors are packed to the front in place: if B fails among A, B and C, A stays at 0, C moves
  // to 1 and `kept` ends at 2.
  for (Ranked& entry : ranked) {
    const auto& reg = entry.reg;
    if (!reg->IsAvailable() || (filter != nullptr && !filter->Match(*reg->Properties()))) {
      continue;
    }
    entry.ranking = reg->Ranking();
    if (&ranked[kept] != &entry) {
      ranked[kept] = std::move(entry);
    }
    ++kept;
  }
  ranked.resize(kept);
  // The id settles ties, so the order is fully determined: ranking 5 with id 9 comes first, then
  // ranking 0 with id 2, then ranking 0 with id 4.
  std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    return a.ranking != b.ranking ? a.ranking > b.ranking : a.id < b.id;
  });
  std::vector<ServiceReferenceU> result(ranked.size());
  for (std::size_t i = 0; i < ranked.size(); ++i) {
    // Moved into place: a copy would copy the interface name again.
    static_cast<ServiceReferenceBase&>(result[i]) =
        HandleAccess::MakeReference(std::move(ranked[i].reg), clazz);
  }
  return result;
}

// Takes the mutex under which Insert tests the flag. A registration is therefore either in the
// lists by the time this returns, or it throws.
void ServiceRegistry::Close(BundleContextPrivate& context) {
  std::lock_guard<std::mutex> hold(mutex);
  context.closed = true;
}

void ServiceRegistry::Remove(ServiceRegistrationBasePrivate& reg) {
  // The caller holds `reg`, so no reference dropped here is the last one.
  std::lock_guard<std::mutex> hold(mutex);
  auto& places = reg.places;
  // Makes a repeated call harmless: after removal the stored index is past the end or belongs to
  // another record, and nothing is touched.
  if (places.all >= all.size() || all[places.all].get() != &reg) {
    return;
  }
  // Moves the last service of `list` to `at`; `place` gives a service's index in that list.
  auto take = [](List& list, std::size_t at, auto place) {
    // For b in [a, b, c, d], d moves to index 1 and its stored index changes from 3 to 1, leaving
    // [a, d, c]. An entry that is already last is just popped.
    if (at + 1 != list.size()) {
      list[at] = std::move(list.back());
      place(*list[at]) = at;
    }
    list.pop_back();
  };
  take(all, places.all,
       [](ServiceRegistrationBasePrivate& r) -> std::size_t& { return r.places.all; });
  List& mine = *places.bundle.list;
  take(mine, places.bundle.at,
       [](ServiceRegistrationBasePrivate& r) -> std::size_t& { return r.places.bundle.at; });
  if (mine.empty()) {
    // `mine` lies inside the erased entry and must not be used after this.
    byBundle.erase(reg.bundleId);
  }
  for (std::size_t i = 0; i < reg.classes.size(); ++i) {
    List& list = *places.Class(i).list;
    // The moved service may hold this list at another position than `reg` does: the list of B is
    // Class(1) for a service with A and B, but Class(0) for one with B alone. The place is
    // therefore found by the list's address, not by `i`.
    take(list, places.Class(i).at, [&list](ServiceRegistrationBasePrivate& r) -> std::size_t& {
      std::size_t which = 0;
      while (r.places.Class(which).list != &list) {
        ++which;  // it is in the list, so one of its places names the list
      }
      return r.places.Class(which).at;
    });
    if (list.empty()) {
      // `list` dangles from here on; the next round fetches its own.
      byClass.erase(reg.classes[i]);
    }
  }
}

// The copy is made under the lock, so callers can walk it while services come and go; its pointers
// keep the records alive, though some may be unregistered by then.
std::vector<std::shared_ptr<ServiceRegistrationBasePrivate>> ServiceRegistry::All() const {
  std::lock_guard<std::mutex> hold(mutex);
  return ById(all);
}

std::vector<std::shared_ptr<ServiceRegistrationBasePrivate>> ServiceRegistry::RegisteredBy(
    long bundleId) const {
  std::lock_guard<std::mutex> hold(mutex);
  // Remove erases a bundle's entry along with its last service, so such a bundle gives the same
  // empty result as one that registered nothing.
  auto owner = byBundle.find(bundleId);
  if (owner == byBundle.end()) {
    return {};
  }
  return ById(owner->second);
}

}  // namespace cppmicroservices::detail
