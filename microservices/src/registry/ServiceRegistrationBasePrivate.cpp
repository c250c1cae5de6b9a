/*
 * Keeps the lifecycle, properties and per-bundle uses of one registered service. Acquire() and
 * AcquirePrototype() record what a bundle holds and return a pointer whose deleter leads back to
 * Release() or ReleasePrototype(); a stopping bundle or an unregistration ends uses early, after
 * which those deleters find nothing to do. Objects are moved out of the bookkeeping under the lock
 * and handed back to the factory after it is dropped. Since a factory runs unlocked, the state is
 * checked again once it returns.
 */
#include "ServiceRegistrationBasePrivate.h"

#include <stdexcept>
#include <utility>

#include "bundle/BundlePrivate.h"
#include "bundle/CoreContext.h"
#include "cppmicroservices/Constants.h"
#include "cppmicroservices/ServiceException.h"
#include "util/HandleAccess.h"

namespace cppmicroservices {

namespace {
// A missing or non-int ranking counts as 0, so a long value of 5 would rank as 0 as well.
int RankingOf(const AnyMap& props) {
  auto it = props.find(Constants::SERVICE_RANKING);
  if (it != props.end() && it->second.Type() == typeid(int)) {
    return *any_cast<int>(&it->second);
  }
  return 0;
}
}  // namespace

// `classes` stays a reference into the map that `registered` keeps alive, so it survives later
// property swaps. `registered` is declared before `properties` and thus copies the pointer before
// the last initializer moves it away.
ServiceRegistrationBasePrivate::ServiceRegistrationBasePrivate(
    std::weak_ptr<detail::CoreContext> c, const std::shared_ptr<BundlePrivate>& b, long serviceId,
    InterfaceMapConstPtr s, std::shared_ptr<ServiceFactory> f, std::shared_ptr<const AnyMap> props,
    const std::vector<std::string>& objectClasses, int rank)
    : core(std::move(c)),
      bundle(b),
      bundleId(b ? b->id : -1),
      id(serviceId),
      registered(props),
      classes(objectClasses),
      factory(std::move(f)),
      ranking(rank),
      service(std::move(s)),
      properties(std::move(props)) {}

// Callers get a snapshot: replacing properties swaps the pointer, so a map already handed out
// stays alive and keeps its old values.
std::shared_ptr<const AnyMap> ServiceRegistrationBasePrivate::Properties() const {
  std::lock_guard<std::mutex> hold(mutex);
  return properties;
}

std::shared_ptr<const AnyMap> ServiceRegistrationBasePrivate::ReplaceProperties(
    std::shared_ptr<const AnyMap> props) {
  std::lock_guard<std::mutex> hold(mutex);
  if (state != State::Registered) {
    return nullptr;
  }
  ranking.store(RankingOf(*props));
  // After the swap `props` holds the old map, which is what gets returned.
  std::swap(properties, props);
  return props;
}

ServiceRegistrationBasePrivate::State ServiceRegistrationBasePrivate::GetState() const {
  std::lock_guard<std::mutex> hold(mutex);
  return state;
}

bool ServiceRegistrationBasePrivate::BeginUnregister() {
  std::lock_guard<std::mutex> hold(mutex);
  if (state != State::Registered) {
    return false;
  }
  state = State::Unregistering;
  return true;
}

void ServiceRegistrationBasePrivate::FinishUnregister() {
  std::map<long, Use> ended;
  InterfaceMapConstPtr dropped;
  {
    // State and uses change in one step. Afterwards no new use can start, and deleters of pointers
    // still held find no entry in `uses`, so nothing is ungot twice.
    std::lock_guard<std::mutex> hold(mutex);
    state = State::Unregistered;
    ended.swap(uses);
    dropped = std::move(service);
  }
  for (auto& entry : ended) {
    if (auto user = entry.second.bundle.lock()) {
      user->ForgetUse(this);
    }
    UngetAll(entry.second);
  }
}

// A new entry starts with count 0 and no objects, so the caller must add a use or a prototype
// before unlocking, or the entry would linger.
ServiceRegistrationBasePrivate::Use& ServiceRegistrationBasePrivate::UseOf(
    const std::shared_ptr<BundlePrivate>& user) {
  Use& use = uses[user->id];
  use.bundle = user;
  return use;
}

void ServiceRegistrationBasePrivate::BeginCounted(Use& use,
                                                  const std::shared_ptr<BundlePrivate>& user) {
  if (use.count == 0) {
    // Numbers come from the whole record and do not restart with a new entry. Say a bundle's first
    // use is generation 1 and the bundle stops: if it gets the service again as generation 2,
    // dropping the old pointer still carries 1 and leaves the new count alone.
    use.generation = ++nextGeneration;
    user->NoteUse(shared_from_this());
  }
  ++use.count;
}

InterfaceMapConstPtr ServiceRegistrationBasePrivate::Acquire(
    const std::shared_ptr<BundlePrivate>& getter) {
  const long user = getter->id;
  {
    std::lock_guard<std::mutex> hold(mutex);
    // Unregistering still passes, so listeners told of the departure can get the service one last
    // time.
    if (state == State::Unregistered) {
      return nullptr;
    }
    InterfaceMapConstPtr objects;
    if (!factory) {
      objects = service;
    } else {
      // The entry may exist for prototypes or a finished use alone; its instance is then null and
      // the factory is asked.
      auto it = uses.find(user);
      if (it != uses.end()) {
        objects = it->second.instance;
      }
    }
    if (objects) {
      Use& use = UseOf(getter);
      BeginCounted(use, getter);
      return Wrap(std::move(objects), user, use.generation);
    }
  }

  // A factory is called without the lock; a concurrent first get for the same bundle may
  // produce a second instance, which is handed back at once.
  InterfaceMapConstPtr produced = CallFactory(getter);
  if (!produced) {
    return nullptr;
  }
  InterfaceMapConstPtr surplus;
  InterfaceMapConstPtr result;
  {
    std::lock_guard<std::mutex> hold(mutex);
    if (state == State::Unregistered) {
      surplus = produced;
    } else {
      Use& use = UseOf(getter);
      // If two threads both reach the factory, the first to lock stores its instance. The second
      // finds it, returns that one with the count now 2, and ungets its own as surplus.
      if (use.instance) {
        surplus = produced;
      } else {
        use.instance = produced;
      }
      BeginCounted(use, getter);
      result = Wrap(use.instance, user, use.generation);
    }
  }
  if (surplus) {
    Unget(getter, surplus);
  }
  return result;
}

InterfaceMapConstPtr ServiceRegistrationBasePrivate::AcquirePrototype(
    const std::shared_ptr<BundlePrivate>& getter) {
  if (GetState() == State::Unregistered) {
    return nullptr;
  }
  InterfaceMapConstPtr produced = CallFactory(getter);
  if (!produced) {
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> hold(mutex);
    // The service may have gone while the factory ran; the new object is then handed back below
    // instead of being recorded after FinishUnregister() has emptied `uses`.
    if (state != State::Unregistered) {
      Use& use = UseOf(getter);
      use.prototypes.emplace(produced.get(), produced);
      return WrapPrototype(std::move(produced), getter->id);
    }
  }
  Unget(getter, produced);
  return nullptr;
}

// The result points at the same map but has its own control block, so each call's pointer gives
// back exactly one use. The deleter's captures keep the map and this record alive until then.
InterfaceMapConstPtr ServiceRegistrationBasePrivate::Wrap(InterfaceMapConstPtr objects, long user,
                                                          std::uint64_t generation) {
  const InterfaceMap* raw = objects.get();
  std::shared_ptr<ServiceRegistrationBasePrivate> self = shared_from_this();
  return InterfaceMapConstPtr(raw, [self, objects, user, generation](const InterfaceMap*) {
    self->Release(user, generation);
  });
}

InterfaceMapConstPtr ServiceRegistrationBasePrivate::WrapPrototype(InterfaceMapConstPtr objects,
                                                                   long user) {
  const InterfaceMap* raw = objects.get();
  std::shared_ptr<ServiceRegistrationBasePrivate> self = shared_from_this();
  return InterfaceMapConstPtr(raw, [self, objects, user](const InterfaceMap* object) {
    self->ReleasePrototype(user, object);
  });
}

void ServiceRegistrationBasePrivate::Release(long user, std::uint64_t generation) {
  InterfaceMapConstPtr instance;
  std::shared_ptr<BundlePrivate> userBundle;
  {
    std::lock_guard<std::mutex> hold(mutex);
    auto it = uses.find(user);
    // The use may have ended early through ReleaseAll() or FinishUnregister(), or been followed by
    // a newer one; this pointer then has nothing left to give back.
    if (it == uses.end() || it->second.count == 0 || it->second.generation != generation) {
      return;
    }
    if (--it->second.count > 0) {
      return;
    }
    instance = std::move(it->second.instance);
    userBundle = it->second.bundle.lock();
    // Done under the lock, as NoteUse() is in BeginCounted(), so the bundle's notes cannot fall
    // out of step with the count when another thread starts a new use.
    if (userBundle) {
      userBundle->ForgetUse(this);
    }
    if (it->second.prototypes.empty()) {
      uses.erase(it);
    }
  }
  // Null for a service without a factory, whose object lives in `service` and not in the use.
  if (instance) {
    Unget(userBundle, instance);
  }
}

void ServiceRegistrationBasePrivate::ReleasePrototype(long user, const InterfaceMap* object) {
  InterfaceMapConstPtr instance;
  std::shared_ptr<BundlePrivate> userBundle;
  {
    std::lock_guard<std::mutex> hold(mutex);
    auto it = uses.find(user);
    if (it == uses.end()) {
      return;
    }
    // Held by the entry until now, so no other object can have its address.
    auto held = it->second.prototypes.find(object);
    if (held == it->second.prototypes.end()) {
      return;
    }
    instance = std::move(held->second);
    it->second.prototypes.erase(held);
    userBundle = it->second.bundle.lock();
    // Only the last prototype of a bundle without counted uses takes the entry with it.
    if (it->second.count == 0 && it->second.prototypes.empty()) {
      uses.erase(it);
    }
  }
  Unget(userBundle, instance);
}

void ServiceRegistrationBasePrivate::UngetAll(Use& use) {
  std::shared_ptr<BundlePrivate> user = use.bundle.lock();
  if (use.instance) {
    Unget(user, use.instance);
  }
  for (const auto& prototype : use.prototypes) {
    Unget(user, prototype.second);
  }
}

void ServiceRegistrationBasePrivate::ReleaseAll(long user) {
  InterfaceMapConstPtr instance;
  std::shared_ptr<BundlePrivate> userBundle;
  {
    std::lock_guard<std::mutex> hold(mutex);
    auto it = uses.find(user);
    if (it == uses.end()) {
      return;
    }
    Use& use = it->second;
    instance = std::move(use.instance);
    userBundle = use.bundle.lock();
    // A bundle holding only prototypes has count 0 and a null instance, so nothing is ungot for it
    // here.
    if (userBundle) {
      userBundle->ForgetUse(this);
    }
    // Prototype objects stay with their holders until dropped, as on the real framework (its
    // documentation says a stopping bundle's are released; it does not do so).
    if (use.prototypes.empty()) {
      uses.erase(it);
    } else {
      use.count = 0;
      use.generation = ++nextGeneration;  // the stopped bundle's late releases do nothing
    }
  }
  if (instance) {
    Unget(userBundle, instance);
  }
}

bool ServiceRegistrationBasePrivate::IsUsedBy(long user) const {
  std::lock_guard<std::mutex> hold(mutex);
  auto it = uses.find(user);
  // An entry can exist with count 0 while prototypes are held, so finding one is not enough.
  return it != uses.end() && it->second.count > 0;
}

std::vector<std::shared_ptr<BundlePrivate>> ServiceRegistrationBasePrivate::UsingBundles() const {
  std::vector<std::shared_ptr<BundlePrivate>> result;
  std::lock_guard<std::mutex> hold(mutex);
  for (const auto& entry : uses) {
    if (entry.second.count > 0) {
      if (auto b = entry.second.bundle.lock()) {
        result.push_back(std::move(b));
      }
    }
  }
  return result;
}

InterfaceMapConstPtr ServiceRegistrationBasePrivate::CallFactory(
    const std::shared_ptr<BundlePrivate>& getter) {
  std::shared_ptr<detail::CoreContext> c = core.lock();
  if (!c) {
    return nullptr;
  }
  InterfaceMapConstPtr produced;
  // As on the real framework: a std::exception is reported and the caller gets null; anything
  // else is not the framework's to judge and reaches the caller.
  try {
    produced = factory->GetService(c->MakeBundle(getter),
                                   detail::HandleAccess::MakeRegistration(shared_from_this()));
  } catch (const std::exception& e) {
    c->Report(
        FrameworkEvent::FRAMEWORK_ERROR, bundle.lock(),
        "ServiceFactory threw an unknown exception.",
        std::make_exception_ptr(ServiceException(e.what(), ServiceException::FACTORY_EXCEPTION)));
    return nullptr;
  }
  if (!produced || produced->empty()) {
    std::string const msg = "ServiceFactory returned an empty or nullptr interface map.";
    c->Report(FrameworkEvent::FRAMEWORK_ERROR, bundle.lock(), msg,
              std::make_exception_ptr(ServiceException(msg, ServiceException::FACTORY_ERROR)));
    return nullptr;
  }
  for (const std::string& clazz : classes) {
    // The factory's key is listed among the classes when a factory is registered, but the objects
    // it produces need not offer it.
    if (clazz != detail::ServiceFactoryKey() && produced->count(clazz) == 0) {
      std::string const msg = "ServiceFactory produced an object that did not implement: " + clazz;
      c->Report(FrameworkEvent::FRAMEWORK_WARNING, bundle.lock(), msg,
                std::make_exception_ptr(std::logic_error(msg)));
      return nullptr;
    }
  }
  return produced;
}

void ServiceRegistrationBasePrivate::Unget(const std::shared_ptr<BundlePrivate>& user,
                                           const InterfaceMapConstPtr& instance) {
  std::shared_ptr<detail::CoreContext> c = core.lock();
  // Nothing to hand back without a factory, and no one to name as user once the bundle or the
  // framework is gone.
  if (!factory || !user || !c) {
    return;
  }
  // This often runs inside a shared_ptr deleter, where an escaping exception would end the
  // process, so whatever the factory throws is reported instead.
  try {
    factory->UngetService(c->MakeBundle(user),
                          detail::HandleAccess::MakeRegistration(shared_from_this()), instance);
  } catch (...) {
    c->Report(FrameworkEvent::FRAMEWORK_ERROR, bundle.lock(),
              "ServiceFactory UngetService threw an exception", std::current_exception());
  }
}

}  // namespace cppmicroservices
