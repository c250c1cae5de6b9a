/*
 * Files listeners in tables, takes them out again and turns each event into calls. An added entry
 * gets an id and is listed by id, by owner and by kind, service listeners also by class. Removal
 * sets the entry's flag before it tidies the tables, and a delivery, which runs on a snapshot
 * without the lock, reads that flag just before each call. Service events additionally pass
 * through the listener's filter, which decides whether it hears of the event and as which type.
 */
#include "ServiceListeners.h"

#include <algorithm>
#include <optional>

#include "bundle/BundlePrivate.h"
#include "bundle/CoreContext.h"
#include "filter/LDAPExpr.h"
#include "registry/ServiceRegistrationBasePrivate.h"
#include "util/HandleAccess.h"

namespace cppmicroservices::detail {

ServiceListeners::ServiceListeners(CoreContext& c) : core(c) {
  // Hosts with hundreds of bundles add a listener or more for each: growing the table step by
  // step from empty rehashes every listener, one cache miss each, several times over.
  byId.reserve(kExpectedListeners);
}

// The entry's flag must be set before this call, because compaction goes by the flags and then
// restarts the count. With four entries, two removals leave the list alone (4 > 4 is false) and
// the third shrinks it to the one live entry (6 > 4). Compacting only past half spreads the cost
// of the pass over the removals before it.
bool ServiceListeners::Listeners::NoteRemoved() {
  ++removed;
  if (removed * 2 > entries.size()) {
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const EntryPtr& e) { return e->removed.load(); }),
                  entries.end());
    removed = 0;
  }
  return Empty();
}

// The owner, listener and filter must be in place by now: they choose the tables, and another
// thread can deliver to the entry as soon as the lock is released.
ListenerTokenId ServiceListeners::Add(EntryPtr entry) {
  std::lock_guard<std::mutex> hold(mutex);
  entry->id = nextId++;
  byId.emplace(entry->id, entry);
  byOwner[entry->owner].Add(entry);
  if (entry->Service() != nullptr) {
    if (entry->Classes().empty()) {
      unindexed.Add(entry);
    } else {
      for (const std::string& clazz : entry->Classes()) {
        byClass[clazz].Add(entry);
      }
    }
  } else if (entry->Bundle() != nullptr) {
    // Copied rather than extended, since a delivery on another thread may be walking the current
    // list without the lock.
    auto changed = std::make_shared<std::vector<EntryPtr>>(*bundleListeners);
    changed->push_back(entry);
    bundleListeners = std::move(changed);
  } else {
    frameworkListeners.Add(entry);
  }
  return entry->id;
}

ServiceListeners::ParsedFilterPtr ServiceListeners::Parse(const std::string& filter) {
  {
    std::lock_guard<std::mutex> hold(filterMutex);
    auto it = filters.find(filter);
    if (it != filters.end()) {
      return it->second;
    }
  }
  // Parsed without the lock; two threads parsing the same new text both get a valid result.
  const LDAPExpr expr = LDAPExpr::Parse(filter);
  auto parsed = std::make_shared<ParsedFilter>();
  parsed->filter = LDAPFilter(filter);
  std::vector<std::string> classes;
  if (expr.GetMatchedObjectClasses(classes)) {
    // Duplicates must go: "(|(objectclass=A)(objectclass=A))" would otherwise list the entry twice
    // under A. ServiceChanged removes repeats only when several classes are listed, so the
    // listener would be called twice for one event.
    std::sort(classes.begin(), classes.end());
    classes.erase(std::unique(classes.begin(), classes.end()), classes.end());
    parsed->classes = std::move(classes);
    // "(&(objectclass=A)(x=1))" also yields the class A, but its root is an And, so its filter is
    // still evaluated for each event.
    parsed->classOnly = expr.op == LDAPExpr::Op::Equal;
  }
  std::lock_guard<std::mutex> hold(filterMutex);
  // Entries share ownership of their parsed filter, so emptying the cache leaves registered
  // listeners untouched.
  if (filters.size() >= kMaxCachedFilters) {
    filters.clear();
  }
  // If another thread stored the same text meanwhile, emplace keeps that one and it is returned,
  // so both callers share it.
  return filters.emplace(filter, std::move(parsed)).first->second;
}

ListenerTokenId ServiceListeners::AddServiceListener(
    const std::shared_ptr<BundleContextPrivate>& owner, ServiceListener listener,
    const std::string& filter) {
  auto entry = std::make_shared<Entry>();
  entry->owner = owner.get();
  entry->ownerContext = owner;
  // An empty text means no filter; parsing it would throw. Parsing comes before Add, so a
  // malformed filter leaves the listener tables as they were.
  if (!filter.empty()) {
    entry->parsed = Parse(filter);
  }
  // Calling an empty function object would throw, and so report an error, on every event; one that
  // does nothing takes its place.
  if (!listener) {
    listener = [](const ServiceEvent&) {};
  }
  entry->listener.emplace<ServiceListener>(std::move(listener));
  return Add(std::move(entry));
}

ListenerTokenId ServiceListeners::AddBundleListener(
    const std::shared_ptr<BundleContextPrivate>& owner, const BundleListener& listener) {
  auto entry = std::make_shared<Entry>();
  entry->owner = owner.get();
  entry->ownerContext = owner;
  // The type given to emplace fixes the entry's kind. A variant left at its default would hold a
  // ServiceListener and be filed as one.
  entry->listener.emplace<BundleListener>(listener ? listener : [](const BundleEvent&) {});
  return Add(std::move(entry));
}

ListenerTokenId ServiceListeners::AddFrameworkListener(
    const std::shared_ptr<BundleContextPrivate>& owner, const FrameworkListener& listener) {
  auto entry = std::make_shared<Entry>();
  entry->owner = owner.get();
  entry->ownerContext = owner;
  entry->listener.emplace<FrameworkListener>(listener ? listener : [](const FrameworkEvent&) {});
  return Add(std::move(entry));
}

// Needs `mutex` held and a caller that owns its own reference to the entry, since byId's is
// dropped here. The flag comes first because NoteRemoved may compact at once.
void ServiceListeners::Unlink(const EntryPtr& entry) {
  entry->removed.store(true);
  byId.erase(entry->id);
  if (entry->Service() != nullptr) {
    if (entry->Classes().empty()) {
      unindexed.NoteRemoved();
    } else {
      for (const std::string& clazz : entry->Classes()) {
        auto it = byClass.find(clazz);
        // A class nobody listens for any more loses its key, so the index does not grow with every
        // class ever asked for.
        if (it != byClass.end() && it->second.NoteRemoved()) {
          byClass.erase(it);
        }
      }
    }
  } else if (entry->Framework() != nullptr) {
    frameworkListeners.NoteRemoved();
  }
}

// `removed` only tells whether there is work to do: the new list is chosen by the flags, so Unlink
// must have run on each entry before. One pass serves any number of removals.
void ServiceListeners::UnlinkBundleListeners(const std::vector<EntryPtr>& removed) {
  if (removed.empty()) {
    return;
  }
  auto changed = std::make_shared<std::vector<EntryPtr>>();
  changed->reserve(bundleListeners->size());
  for (const EntryPtr& entry : *bundleListeners) {
    if (!entry->removed.load()) {
      changed->push_back(entry);
    }
  }
  bundleListeners = std::move(changed);
}

void ServiceListeners::Remove(ListenerTokenId id) {
  std::lock_guard<std::mutex> hold(mutex);
  auto it = byId.find(id);
  // An unknown id is ignored, so removing a listener twice, or after its owner's were all dropped,
  // does nothing.
  if (it == byId.end()) {
    return;
  }
  // A copy and not a reference: Unlink erases this element of byId, and the entry is still needed
  // afterwards.
  EntryPtr entry = it->second;
  Unlink(entry);
  auto owned = byOwner.find(entry->owner);
  if (owned != byOwner.end() && owned->second.NoteRemoved()) {
    byOwner.erase(owned);
  }
  if (entry->Bundle() != nullptr) {
    UnlinkBundleListeners({entry});
  }
}

void ServiceListeners::RemoveAll(const BundleContextPrivate* owner) {
  std::lock_guard<std::mutex> hold(mutex);
  auto owned = byOwner.find(owner);
  if (owned == byOwner.end()) {
    return;
  }
  std::vector<EntryPtr> bundleOnes;
  // Taking the whole list out first spares the per-entry bookkeeping in byOwner.
  Listeners mine = std::move(owned->second);
  byOwner.erase(owned);
  for (const EntryPtr& entry : mine.entries) {
    // Listeners removed one by one may still be in the list, awaiting compaction. Unlinking them
    // again would count them twice in the class tables.
    if (entry->removed.load()) {
      continue;
    }
    Unlink(entry);
    if (entry->Bundle() != nullptr) {
      bundleOnes.push_back(entry);
    }
  }
  UnlinkBundleListeners(bundleOnes);
}

void ServiceListeners::Clear() {
  std::lock_guard<std::mutex> hold(mutex);
  // The flags stop a delivery that is already under way on its own copy. nextId is not reset, so
  // an old token cannot hit a listener added later.
  for (const auto& entry : byId) {
    entry.second->removed.store(true);
  }
  byId.clear();
  byOwner.clear();
  byClass.clear();
  unindexed = Listeners();
  bundleListeners = std::make_shared<const std::vector<EntryPtr>>();
  frameworkListeners = Listeners();
}

// Call this only from within a catch block, as std::current_exception() is null elsewhere. The
// bundle passed on is null if the context or the bundle is already gone.
void ServiceListeners::ReportServiceListenerFailure(const Entry& entry) {
  std::shared_ptr<BundlePrivate> bundle;
  if (auto ctx = entry.ownerContext.lock()) {
    bundle = ctx->bundle.lock();
  }
  core.Report(FrameworkEvent::FRAMEWORK_ERROR, bundle, "Service listener threw an exception",
              std::current_exception());
}

void ServiceListeners::ServiceChanged(ServiceEvent::Type type,
                                      const std::shared_ptr<ServiceRegistrationBasePrivate>& reg,
                                      const AnyMap* previous) {
  std::vector<EntryPtr> targets;
  {
    std::lock_guard<std::mutex> hold(mutex);
    std::size_t listed = 0;  // classes that have listeners
    for (const std::string& clazz : reg->classes) {
      auto it = byClass.find(clazz);
      if (it != byClass.end()) {
        targets.insert(targets.end(), it->second.entries.begin(), it->second.entries.end());
        ++listed;
      }
    }
    // With one class listed there can be no repeats and the order is already right. Otherwise
    // sorting by id, which grows with each Add, brings repeats together and restores the order of
    // adding across the classes.
    if (listed > 1) {
      // A listener whose filter names several of this service's interfaces is listed once
      // per interface.
      auto byAdding = [](const EntryPtr& a, const EntryPtr& b) { return a->id < b->id; };
      auto same = [](const EntryPtr& a, const EntryPtr& b) { return a->id == b->id; };
      std::sort(targets.begin(), targets.end(), byAdding);
      targets.erase(std::unique(targets.begin(), targets.end(), same), targets.end());
    }
    // These come after the indexed ones whatever their age. None can repeat, as an entry is filed
    // either by class or here.
    targets.insert(targets.end(), unindexed.entries.begin(), unindexed.entries.end());
  }
  if (targets.empty()) {
    return;
  }
  // Fetched once, so that all listeners of this event are judged by the same properties.
  std::shared_ptr<const AnyMap> props = reg->Properties();
  const ServiceReferenceBase ref = HandleAccess::MakeReference(reg, std::string());
  const ServiceEvent event(type, ref);
  // Only a modification can end a match.
  std::optional<ServiceEvent> endMatch;
  if (type == ServiceEvent::SERVICE_MODIFIED && previous != nullptr) {
    endMatch.emplace(ServiceEvent::SERVICE_MODIFIED_ENDMATCH, ref);
  }
  for (const EntryPtr& entry : targets) {
    if (entry->removed.load()) {
      continue;
    }
    // Take "(&(objectclass=A)(rank>=5))" on a modification. Rank 3 to 7 matches now and gets the
    // event itself, 7 to 3 matched only before and gets the end of the match, and 3 to 2 matched
    // neither time and gets nothing.
    const ServiceEvent* chosen = nullptr;
    // Most listeners follow one interface: found under it, they need no filter evaluated.
    if (!entry->parsed || entry->parsed->classOnly || entry->parsed->filter.Match(*props)) {
      chosen = &event;
    } else if (endMatch && entry->parsed->filter.Match(*previous)) {
      chosen = &*endMatch;
    }
    if (chosen == nullptr) {
      continue;
    }
    try {
      (*entry->Service())(*chosen);
    } catch (...) {
      ReportServiceListenerFailure(*entry);
    }
  }
}

void ServiceListeners::BundleChanged(const BundleEvent& event) {
  std::shared_ptr<const std::vector<EntryPtr>> targets;
  {
    std::lock_guard<std::mutex> hold(mutex);
    // Sharing the pointer keeps this list alive and unchanged even if a listener called below
    // causes it to be replaced.
    targets = bundleListeners;
  }
  for (const EntryPtr& entry : *targets) {
    if (entry->removed.load()) {
      continue;
    }
    try {
      (*entry->Bundle())(event);
    } catch (...) {
      std::shared_ptr<BundlePrivate> bundle;
      if (auto ctx = entry->ownerContext.lock()) {
        bundle = ctx->bundle.lock();
      }
      core.Report(FrameworkEvent::FRAMEWORK_ERROR, bundle, "Bundle listener threw an exception",
                  std::current_exception());
    }
  }
}

void ServiceListeners::FrameworkChanged(const FrameworkEvent& event) {
  std::vector<EntryPtr> targets;
  {
    std::lock_guard<std::mutex> hold(mutex);
    targets = frameworkListeners.entries;
  }
  for (const EntryPtr& entry : targets) {
    if (entry->removed.load()) {
      continue;
    }
    try {
      (*entry->Framework())(event);
    } catch (const std::exception& e) {
      // Logged and not raised as another framework event, which would go to the same failing
      // listener again.
      core.Log(std::string("Framework listener threw an exception: ") + e.what());
    } catch (...) {
      core.Log("Framework listener threw an exception");
    }
  }
}

}  // namespace cppmicroservices::detail
