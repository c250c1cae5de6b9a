#include "ServiceComponentRuntime.h"

#include "Report.h"
#include "cppmicroservices/Bundle.h"
#include "cppmicroservices/servicecomponent/ComponentException.hpp"
#include "util/HandleAccess.h"

namespace cppmicroservices::scrimpl {

ServiceComponentRuntime::ServiceComponentRuntime(BundleContext bundleContext)
    : context(std::move(bundleContext)) {}

void ServiceComponentRuntime::Start() {
  std::weak_ptr<ServiceComponentRuntime> self = weak_from_this();
  auto listener = context.AddBundleListener([self](const BundleEvent& event) {
    if (auto runtime = self.lock()) {
      runtime->OnBundleEvent(event);
    }
  });
  {
    std::lock_guard<std::mutex> hold(mutex);
    token = std::move(listener);
  }
  // Bundles started before the runtime get their components now; the listener is already in
  // place, so a bundle starting meanwhile is not missed (AddBundle ignores a second call).
  for (const auto& bundle : context.GetBundles()) {
    if (bundle.GetState() == Bundle::STATE_ACTIVE) {
      AddBundle(bundle);
    }
  }
}

void ServiceComponentRuntime::Stop() {
  ListenerToken listener;
  std::vector<long> ids;
  {
    std::lock_guard<std::mutex> hold(mutex);
    stopped = true;
    listener = std::move(token);
    for (const auto& entry : bundles) {
      ids.push_back(entry.first);
    }
  }
  try {
    context.RemoveListener(std::move(listener));
  } catch (const std::exception&) {
  }
  // Later bundles first, so components usually end before the services they use.
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    RemoveBundle(*it);
  }
}

std::map<long, ServiceComponentRuntime::Managers> ServiceComponentRuntime::Components() {
  std::lock_guard<std::mutex> hold(mutex);
  return bundles;
}

ServiceComponentRuntime::Managers ServiceComponentRuntime::ComponentsOf(long bundleId) {
  std::lock_guard<std::mutex> hold(mutex);
  auto it = bundles.find(bundleId);
  return it == bundles.end() ? Managers() : it->second;
}

std::shared_ptr<ComponentManager> ServiceComponentRuntime::Find(long bundleId,
                                                                const std::string& name) {
  std::lock_guard<std::mutex> hold(mutex);
  auto it = bundles.find(bundleId);
  if (it != bundles.end()) {
    for (const auto& manager : it->second) {
      if (manager->Metadata().name.str() == name) {
        return manager;
      }
    }
  }
  return nullptr;
}

void ServiceComponentRuntime::OnBundleEvent(const BundleEvent& event) {
  switch (event.GetType()) {
    case BundleEvent::BUNDLE_STARTED:
      AddBundle(event.GetBundle());
      break;
    case BundleEvent::BUNDLE_STOPPING:
      RemoveBundle(event.GetBundle().GetBundleId());
      break;
    default:
      break;
  }
}

void ServiceComponentRuntime::AddBundle(const Bundle& bundle) {
  const long bundleId = bundle.GetBundleId();
  std::vector<ComponentFault> faults;
  std::vector<ComponentMetadata> components;
  try {
    // The components' properties share the bundle's own headers, which live as long as its
    // record: kept by that record itself, not by one more handle made for the purpose.
    const AnyMap& headers = bundle.GetHeaders();
    components =
        ReadComponents(std::shared_ptr<const AnyMap>(
                           cppmicroservices::detail::HandleAccess::Private(bundle), &headers),
                       faults);
  } catch (const std::exception& e) {
    faults.push_back({"", e.what()});
  }
  if (!faults.empty()) {
    std::string name;
    try {
      name = bundle.GetSymbolicName();
    } catch (const std::exception&) {
    }
    for (const auto& fault : faults) {
      Report(name, fault.component, fault.reason);
    }
  }
  if (components.empty()) {
    return;
  }
  Managers managers;
  managers.reserve(components.size());
  std::shared_ptr<ComponentManager> single;
  Managers several;
  {
    std::lock_guard<std::mutex> hold(mutex);
    // Bundles mostly start in the order they were installed, so a new one goes last: found
    // without walking the tree, whose nodes lie scattered among everything else allocated
    // since.
    const bool last = bundles.empty() || bundles.rbegin()->first < bundleId;
    if (stopped || (!last && bundles.count(bundleId) != 0)) {
      return;
    }
    if (!links) {
      std::weak_ptr<ServiceComponentRuntime> self = weak_from_this();
      auto made = std::make_shared<ComponentManager::RuntimeLinks>();
      made->enabler = [self](long owner, const std::string& component, bool enabled) {
        if (auto runtime = self.lock()) {
          runtime->SetEnabled(owner, component, enabled);
        }
      };
      // Drawn by a manager, under its own lock, whenever its component is enabled.
      made->ids = [self]() -> unsigned long {
        auto runtime = self.lock();
        if (!runtime) {
          return 0;
        }
        std::lock_guard<std::mutex> holdIds(runtime->mutex);
        return runtime->nextComponentId++;
      };
      made->libraries = libraries;
      links = std::move(made);
    }
    for (auto& md : components) {
      managers.push_back(std::make_shared<ComponentManager>(std::move(md), bundle, links));
    }
    // Started below without the lock, from a handle of their own: the list itself goes to the
    // table, and most bundles have a single component, which needs no second list.
    if (managers.size() == 1) {
      single = managers.front();
    } else {
      several = managers;
    }
    bundles.emplace_hint(last ? bundles.end() : bundles.lower_bound(bundleId), bundleId,
                         std::move(managers));
  }
  // A bundle stopping meanwhile has stopped these managers already, which makes Start a no-op.
  if (single) {
    single->Start();
  }
  for (const auto& manager : several) {
    manager->Start();
  }
}

void ServiceComponentRuntime::RemoveBundle(long bundleId) {
  Managers managers;
  {
    std::lock_guard<std::mutex> hold(mutex);
    auto it = bundles.find(bundleId);
    if (it == bundles.end()) {
      return;
    }
    managers = std::move(it->second);
    bundles.erase(it);
  }
  // In the order the manifest declares them, as the CppMicroServices runtime does: a bundle author
  // sees the same order on both.
  for (const auto& manager : managers) {
    manager->Stop();
  }
}

void ServiceComponentRuntime::SetEnabled(long bundleId, const std::string& name, bool enabled) {
  const std::shared_ptr<ComponentManager> target = Find(bundleId, name);
  if (!target) {
    throw cppmicroservices::service::component::ComponentException("No component named \"" + name +
                                                                   "\" in this bundle");
  }
  target->SetEnabled(enabled);
}

}  // namespace cppmicroservices::scrimpl
