#pragma once
// The service, bundle and framework listeners of one framework, and event delivery.
//
// Service listeners are indexed by the objectclass values their filter pins down, so an event
// only visits the listeners that can match it (plus those whose filter names no objectclass).
// A removed listener stays in its tables, marked, until they hold more removed ones than live
// ones and are compacted: delivery stays in the order listeners were added, and removing one
// costs the same however many share its interface or its bundle, so a bundle of N components
// stops in time linear in N, a framework of N bundles too.
// `mutex` guards the tables; delivery copies the targets under it and calls them without it,
// because a listener may add or remove listeners, register services or get them. A listener
// removed during a delivery is not called any more. Exceptions from service and bundle
// listeners are caught and reported as FRAMEWORK_ERROR events; exceptions from framework
// listeners are written to the framework's log stream.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "cppmicroservices/BundleEvent.h"
#include "cppmicroservices/FrameworkEvent.h"
#include "cppmicroservices/LDAPFilter.h"
#include "cppmicroservices/ListenerFunctors.h"
#include "cppmicroservices/ListenerToken.h"
#include "cppmicroservices/ServiceEvent.h"

namespace cppmicroservices {
class BundleContextPrivate;
class ServiceRegistrationBasePrivate;
}  // namespace cppmicroservices

namespace cppmicroservices::detail {

class CoreContext;

class ServiceListeners {
 public:
  explicit ServiceListeners(CoreContext& core);
  ServiceListeners(const ServiceListeners&) = delete;
  ServiceListeners& operator=(const ServiceListeners&) = delete;

  // Throws std::invalid_argument for a malformed filter.
  ListenerTokenId AddServiceListener(const std::shared_ptr<BundleContextPrivate>& owner,
                                     ServiceListener listener, const std::string& filter);
  ListenerTokenId AddBundleListener(const std::shared_ptr<BundleContextPrivate>& owner,
                                    const BundleListener& listener);
  ListenerTokenId AddFrameworkListener(const std::shared_ptr<BundleContextPrivate>& owner,
                                       const FrameworkListener& listener);
  void Remove(ListenerTokenId id);
  void RemoveAll(const BundleContextPrivate* owner);
  void Clear();

  // `previous` (for SERVICE_MODIFIED) are the properties before the change: listeners they
  // matched and the new ones do not get SERVICE_MODIFIED_ENDMATCH.
  void ServiceChanged(ServiceEvent::Type type,
                      const std::shared_ptr<ServiceRegistrationBasePrivate>& reg,
                      const AnyMap* previous = nullptr);
  void BundleChanged(const BundleEvent& event);
  void FrameworkChanged(const FrameworkEvent& event);

 private:
  // A service listener's filter, parsed once per distinct text: every component of every
  // bundle that references the same interface asks for the same filter. Immutable, shared.
  struct ParsedFilter {
    LDAPFilter filter;
    std::vector<std::string> classes;  // index keys; empty: the filter pins down none
    // The filter is "(objectclass=<its one class>)": every service it is listed for matches
    // it, as the framework's objectclass values never change.
    bool classOnly = false;
  };
  using ParsedFilterPtr = std::shared_ptr<const ParsedFilter>;
  // Filters kept at most; past that the cache starts over, so odd one-off filters cannot make
  // it grow without bound.
  static constexpr std::size_t kMaxCachedFilters = 256;
  // Room made up front in the table of listeners by id.
  static constexpr std::size_t kExpectedListeners = 1024;

  struct Entry {
    ListenerTokenId id = 0;
    const BundleContextPrivate* owner = nullptr;
    std::weak_ptr<BundleContextPrivate> ownerContext;
    // An entry is of one kind; holding just that listener keeps each entry, of which a host
    // has one or more per component, two function objects smaller.
    std::variant<ServiceListener, BundleListener, FrameworkListener> listener;
    const ServiceListener* Service() const { return std::get_if<ServiceListener>(&listener); }
    const BundleListener* Bundle() const { return std::get_if<BundleListener>(&listener); }
    const FrameworkListener* Framework() const { return std::get_if<FrameworkListener>(&listener); }
    ParsedFilterPtr parsed;                            // null: no filter
    const std::vector<std::string>& Classes() const {  // empty: in `unindexed`
      static const std::vector<std::string> none;
      return parsed ? parsed->classes : none;
    }
    std::atomic<bool> removed{false};
  };
  using EntryPtr = std::shared_ptr<Entry>;

  ListenerTokenId Add(EntryPtr entry);
  // Throws std::invalid_argument for a malformed filter.
  ParsedFilterPtr Parse(const std::string& filter);
  // Marks `entry` removed in every table but byOwner (left to the caller, which may drop a
  // bundle's whole) and bundleListeners (the caller replaces that list once for all it removes).
  void Unlink(const EntryPtr& entry);
  void UnlinkBundleListeners(const std::vector<EntryPtr>& removed);
  void ReportServiceListenerFailure(const Entry& entry);

  CoreContext& core;
  mutable std::mutex mutex;  // guards nextId and every table below
  ListenerTokenId nextId = 1;
  // Listeners in the order they were added, the removed ones among them until compaction.
  struct Listeners {
    std::vector<EntryPtr> entries;
    std::size_t removed = 0;
    void Add(EntryPtr entry) { entries.push_back(std::move(entry)); }
    // One of `entries` was marked removed; true when none is left.
    bool NoteRemoved();
    bool Empty() const { return entries.size() == removed; }
  };
  std::unordered_map<ListenerTokenId, EntryPtr> byId;
  std::unordered_map<const BundleContextPrivate*, Listeners> byOwner;
  std::unordered_map<std::string, Listeners> byClass;
  Listeners unindexed;
  // Replaced as a whole when a bundle listener comes or goes, which is rare, so that each of the
  // many bundle events takes the current list without copying it.
  std::shared_ptr<const std::vector<EntryPtr>> bundleListeners =
      std::make_shared<const std::vector<EntryPtr>>();
  Listeners frameworkListeners;
  std::mutex filterMutex;  // guards `filters`; never held with `mutex`
  std::unordered_map<std::string, ParsedFilterPtr> filters;
};

}  // namespace cppmicroservices::detail
