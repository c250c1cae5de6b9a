#include "ServiceListeners.h"

#include "bundle/BundlePrivate.h"
#include "bundle/CoreContext.h"
#include "filter/LDAPExpr.h"
#include "registry/ServiceRegistrationBasePrivate.h"
#include "util/HandleAccess.h"

#include <algorithm>

namespace cppmicroservices::detail {

namespace {
template <class List, class Entry>
void EraseEntry(List& list, Entry const& entry) {
  list.erase(std::remove(list.begin(), list.end(), entry), list.end());
}
}  // namespace

ServiceListeners::ServiceListeners(CoreContext& c) : core(c) {}

ListenerTokenId ServiceListeners::Add(EntryPtr entry) {
  entry->id = nextId.fetch_add(1);
  std::lock_guard<std::mutex> hold(mutex);
  byId.emplace(entry->id, entry);
  if (entry->service) {
    if (entry->classes.empty()) {
      unindexed.push_back(entry);
    } else {
      for (std::string const& clazz : entry->classes) {
        byClass[clazz].push_back(entry);
      }
    }
  } else if (entry->bundle) {
    bundleListeners.push_back(entry);
  } else {
    frameworkListeners.push_back(entry);
  }
  return entry->id;
}

ListenerTokenId ServiceListeners::AddServiceListener(
    std::shared_ptr<BundleContextPrivate> const& owner, ServiceListener const& listener,
    std::string const& filter) {
  auto entry = std::make_shared<Entry>();
  entry->owner = owner.get();
  entry->ownerContext = owner;
  entry->service = listener;
  if (!filter.empty()) {
    LDAPExpr const expr = LDAPExpr::Parse(filter);
    entry->filter = LDAPFilter(filter);
    entry->hasFilter = true;
    std::vector<std::string> classes;
    if (expr.GetMatchedObjectClasses(classes)) {
      std::sort(classes.begin(), classes.end());
      classes.erase(std::unique(classes.begin(), classes.end()), classes.end());
      entry->classes = std::move(classes);
    }
  }
  if (!entry->service) {
    entry->service = [](ServiceEvent const&) {};
  }
  return Add(std::move(entry));
}

ListenerTokenId ServiceListeners::AddBundleListener(
    std::shared_ptr<BundleContextPrivate> const& owner, BundleListener const& listener) {
  auto entry = std::make_shared<Entry>();
  entry->owner = owner.get();
  entry->ownerContext = owner;
  entry->bundle = listener ? listener : [](BundleEvent const&) {};
  return Add(std::move(entry));
}

ListenerTokenId ServiceListeners::AddFrameworkListener(
    std::shared_ptr<BundleContextPrivate> const& owner, FrameworkListener const& listener) {
  auto entry = std::make_shared<Entry>();
  entry->owner = owner.get();
  entry->ownerContext = owner;
  entry->framework = listener ? listener : [](FrameworkEvent const&) {};
  return Add(std::move(entry));
}

void ServiceListeners::Unlink(EntryPtr const& entry) {
  entry->removed.store(true);
  byId.erase(entry->id);
  if (entry->service) {
    if (entry->classes.empty()) {
      EraseEntry(unindexed, entry);
    } else {
      for (std::string const& clazz : entry->classes) {
        auto it = byClass.find(clazz);
        if (it != byClass.end()) {
          EraseEntry(it->second, entry);
          if (it->second.empty()) {
            byClass.erase(it);
          }
        }
      }
    }
  } else if (entry->bundle) {
    EraseEntry(bundleListeners, entry);
  } else {
    EraseEntry(frameworkListeners, entry);
  }
}

void ServiceListeners::Remove(ListenerTokenId id) {
  EntryPtr entry;
  std::lock_guard<std::mutex> hold(mutex);
  auto it = byId.find(id);
  if (it == byId.end()) {
    return;
  }
  entry = it->second;
  Unlink(entry);
}

void ServiceListeners::RemoveAll(BundleContextPrivate const* owner) {
  std::lock_guard<std::mutex> hold(mutex);
  std::vector<EntryPtr> owned;
  for (auto const& entry : byId) {
    if (entry.second->owner == owner) {
      owned.push_back(entry.second);
    }
  }
  for (auto const& entry : owned) {
    Unlink(entry);
  }
}

void ServiceListeners::Clear() {
  std::lock_guard<std::mutex> hold(mutex);
  for (auto const& entry : byId) {
    entry.second->removed.store(true);
  }
  byId.clear();
  byClass.clear();
  unindexed.clear();
  bundleListeners.clear();
  frameworkListeners.clear();
}

void ServiceListeners::ReportServiceListenerFailure(Entry const& entry) {
  std::shared_ptr<BundlePrivate> bundle;
  if (auto ctx = entry.ownerContext.lock()) {
    bundle = ctx->bundle.lock();
  }
  core.Report(FrameworkEvent::FRAMEWORK_ERROR, bundle, "Service listener threw an exception",
              std::current_exception());
}

void ServiceListeners::ServiceChanged(ServiceEvent::Type type,
                                      std::shared_ptr<ServiceRegistrationBasePrivate> const& reg,
                                      AnyMap const* previous) {
  std::vector<EntryPtr> targets;
  {
    std::lock_guard<std::mutex> hold(mutex);
    for (std::string const& clazz : reg->classes) {
      auto it = byClass.find(clazz);
      if (it != byClass.end()) {
        targets.insert(targets.end(), it->second.begin(), it->second.end());
      }
    }
    if (reg->classes.size() > 1 && !targets.empty()) {
      // A listener whose filter names several of this service's interfaces is listed once
      // per interface.
      std::sort(targets.begin(), targets.end());
      targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
    }
    targets.insert(targets.end(), unindexed.begin(), unindexed.end());
  }
  if (targets.empty()) {
    return;
  }
  std::shared_ptr<AnyMap const> props = reg->Properties();
  ServiceReferenceBase const ref = HandleAccess::MakeReference(reg, std::string());
  ServiceEvent const event(type, ref);
  ServiceEvent const endMatch(ServiceEvent::SERVICE_MODIFIED_ENDMATCH, ref);
  for (EntryPtr const& entry : targets) {
    if (entry->removed.load()) {
      continue;
    }
    ServiceEvent const* chosen = nullptr;
    if (!entry->hasFilter || entry->filter.Match(*props)) {
      chosen = &event;
    } else if (type == ServiceEvent::SERVICE_MODIFIED && previous != nullptr &&
               entry->filter.Match(*previous)) {
      chosen = &endMatch;
    }
    if (chosen == nullptr) {
      continue;
    }
    try {
      entry->service(*chosen);
    } catch (...) {
      ReportServiceListenerFailure(*entry);
    }
  }
}

void ServiceListeners::BundleChanged(BundleEvent const& event) {
  std::vector<EntryPtr> targets;
  {
    std::lock_guard<std::mutex> hold(mutex);
    targets = bundleListeners;
  }
  for (EntryPtr const& entry : targets) {
    if (entry->removed.load()) {
      continue;
    }
    try {
      entry->bundle(event);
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

void ServiceListeners::FrameworkChanged(FrameworkEvent const& event) {
  std::vector<EntryPtr> targets;
  {
    std::lock_guard<std::mutex> hold(mutex);
    targets = frameworkListeners;
  }
  for (EntryPtr const& entry : targets) {
    if (entry->removed.load()) {
      continue;
    }
    try {
      entry->framework(event);
    } catch (std::exception const& e) {
      core.Log(std::string("Framework listener threw an exception: ") + e.what());
    } catch (...) {
      core.Log("Framework listener threw an exception");
    }
  }
}

}  // namespace cppmicroservices::detail
