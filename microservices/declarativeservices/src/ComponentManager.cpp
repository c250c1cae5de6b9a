#include "ComponentManager.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "Report.h"
#include "cppmicroservices/Constants.h"
#include "cppmicroservices/LDAPFilter.h"
#include "cppmicroservices/PrototypeServiceFactory.h"
#include "cppmicroservices/ServiceFactory.h"
#include "cppmicroservices/ServiceInterface.h"
#include "cppmicroservices/servicecomponent/ComponentException.hpp"
#include "registry/PreparedRegistration.h"

namespace cppmicroservices::scrimpl {

namespace {
// "(objectclass=<name>)", the filter of the listener that follows a reference.
std::string InterfaceFilter(const std::string& value) {
  std::string escaped;
  // Room for the worst case: escaping every character doubles the name, and the three extra are
  // the parentheses and the equals sign.
  escaped.reserve(Constants::OBJECTCLASS.size() + 2 * value.size() + 3);
  escaped += '(';
  escaped += Constants::OBJECTCLASS;
  escaped += '=';
  // Interface names hardly ever hold a character to escape: copied in runs, not byte by byte.
  std::size_t from = 0;
  for (std::size_t at = 0; at < value.size(); ++at) {
    const char c = value[at];
    if (c == '(' || c == ')' || c == '*' || c == '\\') {
      // Flushes the run before the special character: for a(b, "a" is copied here, then the
      // escaped parenthesis, and "b" after the loop.
      escaped.append(value, from, at - from);
      escaped += '\\';
      escaped += c;
      from = at + 1;
    }
  }
  // If the last character was escaped, `from` equals value.size(), which append accepts and adds
  // nothing for.
  escaped.append(value, from, std::string::npos);
  escaped += ')';
  return escaped;
}

// Rethrows to get at the exception's type, so that a catch-all block can still report a text. The
// pointer must not be null.
std::string What(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// Copies the bytes of the address, because C++ supports a cast from object to function pointer
// only conditionally.
template <class F>
F ToFunction(void* address) {
  F function = nullptr;
  static_assert(sizeof(function) == sizeof(address), "function and object pointers differ");
  std::memcpy(&function, &address, sizeof(function));
  return function;
}

// What the framework calls for a component's service: it only forwards to the manager, which it
// must not keep alive. A PrototypeServiceFactory for a prototype component, which is what makes
// the framework give its service that scope.
template <class Factory>
class ComponentServiceFactory final : public Factory {
 public:
  explicit ComponentServiceFactory(std::weak_ptr<ComponentManager> owner)
      : manager(std::move(owner)) {}

  // lock() keeps the manager alive for the length of the call; once the manager is gone the
  // framework gets null.
  InterfaceMapConstPtr GetService(const Bundle&, const ServiceRegistrationBase&) override {
    auto owner = manager.lock();
    return owner ? owner->GetService() : nullptr;
  }

  void UngetService(const Bundle&, const ServiceRegistrationBase&,
                    const InterfaceMapConstPtr& service) override {
    if (auto owner = manager.lock()) {
      owner->UngetService(service);
    }
  }

 private:
  const std::weak_ptr<ComponentManager> manager;
};

std::shared_ptr<ServiceFactory> MakeFactory(std::weak_ptr<ComponentManager> owner,
                                            std::string_view scope) {
  if (scope == Constants::SCOPE_PROTOTYPE) {
    return std::make_shared<ComponentServiceFactory<PrototypeServiceFactory>>(std::move(owner));
  }
  return std::make_shared<ComponentServiceFactory<ServiceFactory>>(std::move(owner));
}

bool Contains(const std::vector<ServiceReferenceU>& services, const ServiceReferenceU& service) {
  return std::find(services.begin(), services.end(), service) != services.end();
}
}  // namespace

// `enabled` reads the member `metadata`, not the moved-from parameter, and so relies on `metadata`
// being declared before it.
ComponentManager::ComponentManager(ComponentMetadata md, Bundle owningBundle,
                                   std::shared_ptr<const RuntimeLinks> links)
    : metadata(std::move(md)),
      bundle(std::move(owningBundle)),
      runtime(std::move(links)),
      enabled(metadata.enabled) {}

ComponentManager::~ComponentManager() {
  Destroy(active);
  for (auto& client : clients) {
    Destroy(client);
  }
}

// One empty list shared by all managers, so that `bound` can be dereferenced without a null check
// and an unsatisfied component allocates nothing for it.
const std::shared_ptr<const std::vector<BoundReference>>& ComponentManager::NoneBound() {
  static const auto none = std::make_shared<const std::vector<BoundReference>>();
  return none;
}

void ComponentManager::Fault(const std::string& message) const noexcept {
  // Asked for only here: a bundle's name is not kept by every component for the rare fault.
  std::string bundleName;
  // If the bundle cannot tell its name, the message still goes out with an empty one.
  try {
    bundleName = bundle.GetSymbolicName();
  } catch (const std::exception&) {
  }
  Report(bundleName, metadata.name.str(), message);
}

// Takes effect once, and not after Stop. The listeners are added before the first Drain, so that a
// service arriving just after the first binding attempt still triggers another.
void ComponentManager::Start() {
  {
    std::lock_guard<std::mutex> hold(mutex);
    if (started || stopping) {
      return;
    }
    started = true;
    // SetEnabled may have drawn an id before the start, which is then kept; zero means none has
    // been drawn.
    if (enabled && id == 0) {
      id = runtime->ids();
    }
  }
  BundleContext context;
  std::vector<ListenerToken> added;
  try {
    context = bundle.GetBundleContext();
    // The listeners hold the manager weakly, so a registered listener does not keep it alive.
    std::weak_ptr<ComponentManager> self = weak_from_this();
    added.reserve(metadata.references.size());
    for (const auto& ref : metadata.references) {
      added.push_back(cppmicroservices::detail::AddServiceListenerTaking(
          context,
          [self](const ServiceEvent& event) {
            if (auto manager = self.lock()) {
              manager->OnServiceEvent(event);
            }
          },
          InterfaceFilter(ref.interfaceName.str())));
    }
  } catch (const std::exception& e) {
    Fault(std::string("cannot follow its references: ") + e.what());
  }
  bool stoppedMeanwhile = false;
  {
    std::lock_guard<std::mutex> hold(mutex);
    listenerContext = context;
    if (tokens.empty()) {
      tokens.swap(added);
    }
    for (auto& token : added) {
      tokens.push_back(std::move(token));
    }
    stoppedMeanwhile = stopping;
  }
  // Stop ran while the listeners were being added and found no tokens to remove. Calling it again
  // removes those stored just now.
  if (stoppedMeanwhile) {
    Stop();
    return;
  }
  Drain();
}

// Context and tokens are moved out under the lock, so a second Stop does not remove the same token
// again, and the removal itself runs unlocked. With `stopping` set, Wanted is false and the drain
// ends the configuration.
void ComponentManager::Stop() {
  BundleContext context;
  std::vector<ListenerToken> removed;
  {
    std::lock_guard<std::mutex> hold(mutex);
    stopping = true;
    std::swap(context, listenerContext);
    removed.swap(tokens);
  }
  for (auto& token : removed) {
    try {
      context.RemoveListener(std::move(token));
    } catch (const std::exception&) {
      // The bundle's context is already gone, and its listeners with it.
    }
  }
  Drain();
}

// Enabling an enabled component keeps its id and so its configuration. Off and on again before a
// drain looks, with the id going from 4 to 7, still ends the old one, since `configured` is 4.
// `failed` is not reset here.
void ComponentManager::SetEnabled(bool enable) {
  {
    std::lock_guard<std::mutex> hold(mutex);
    if (enable && !enabled) {
      id = runtime->ids();  // a new configuration; Step ends one that is still there
    }
    enabled = enable;
  }
  Drain();
}

void ComponentManager::OnServiceEvent(const ServiceEvent& event) {
  {
    std::lock_guard<std::mutex> hold(mutex);
    // A reference that has turned invalid has finished unregistering and need not be remembered,
    // so the list is pruned at each event.
    for (auto it = departing.begin(); it != departing.end();) {
      it = *it ? it + 1 : departing.erase(it);
    }
    // Lets an immediate component try its creation again after a bound service could not be got.
    awaitChange = false;
    if (event.GetType() == ServiceEvent::SERVICE_UNREGISTERING) {
      // Still registered while this event is delivered; it must not be bound again.
      departing.push_back(event.GetServiceReference());
    }
  }
  Drain();
}

// `dirty` is set and `owner` tested under one hold of the lock, so a request is either run here or
// seen by the thread already draining.
void ComponentManager::Drain() {
  std::unique_lock<std::mutex> lock(mutex);
  dirty = true;
  if (owner != std::thread::id()) {
    return;  // the draining thread, maybe this one further up the stack, sees `dirty`
  }
  owner = std::this_thread::get_id();
  while (dirty) {
    // Cleared before the step, not after it: the step may release the lock, and a request arriving
    // then must survive.
    dirty = false;
    Step(lock);
  }
  // Done under the same hold of the lock that saw `dirty` false, so no request can slip in between
  // and be left undone.
  owner = std::thread::id();
}

// Call with the mutex held. A failed registration or creation sets `failed`, and nothing in this
// class clears it.
bool ComponentManager::Wanted() const {
  return started && !stopping && !failed && enabled;
}

void ComponentManager::Step(std::unique_lock<std::mutex>& lock) {
  if (!released.empty()) {
    EndReleased(lock);
    dirty = true;
    return;
  }
  switch (state) {
    case State::Unsatisfied:
      StepUnsatisfied(lock);
      return;
    case State::Registered:
      StepRegistered(lock);
      return;
    case State::Active:
      StepActive(lock);
      return;
    case State::Deactivating:
      return;  // the thread ending the configuration steps again once it is done
  }
}

void ComponentManager::StepUnsatisfied(std::unique_lock<std::mutex>& lock) {
  if (!Wanted()) {
    return;
  }
  lock.unlock();
  std::vector<BoundReference> binding;
  const bool satisfied = Bind(binding);
  lock.lock();
  if (!satisfied || state != State::Unsatisfied || !Wanted()) {
    return;
  }
  bound = std::make_shared<const std::vector<BoundReference>>(std::move(binding));
  state = State::Registered;
  configured = id;
  creationFailed = false;
  if (!metadata.interfaces.empty() && !RegisterLocked(lock)) {
    return;
  }
  // An immediate bundle or prototype component gets an instance of its own too, which lasts as
  // long as the configuration does: it is Active before anybody uses it, as on CppMicroServices.
  if (metadata.immediate && state == State::Registered && creator == std::thread::id()) {
    CreateLocked(lock);
  }
  dirty = true;
}

bool ComponentManager::RegisterLocked(std::unique_lock<std::mutex>& lock) {
  const std::shared_ptr<ServiceFactory> factory = MakeFactory(weak_from_this(), metadata.scope);
  auto map = std::make_shared<InterfaceMap>();
  // Sized once: growing a new hash table entry by entry rehashes it each time.
  map->reserve(metadata.interfaces.size() + 1);
  const std::shared_ptr<void> untyped(factory);
  for (const auto& name : metadata.interfaces) {
    map->emplace(name.str(), untyped);
  }
  map->emplace(cppmicroservices::detail::ServiceFactoryKey(), untyped);
  AnyMap properties = RegistrationProperties();
  lock.unlock();
  ServiceRegistrationU reg;
  std::exception_ptr error;
  try {
    BundleContext context = bundle.GetBundleContext();
    reg = cppmicroservices::detail::RegisterServiceTakingProperties(context, map,
                                                                    std::move(properties));
  } catch (...) {
    error = std::current_exception();
  }
  lock.lock();
  if (error) {
    Fault("registering its service failed: " + What(error));
    failed = true;
    dirty = true;
    return false;
  }
  registration = reg;
  return true;
}

void ComponentManager::StepRegistered(std::unique_lock<std::mutex>& lock) {
  // Read before the recheck lets go of the lock: after a creation found a bound service gone,
  // only the next step, which the service event clearing `awaitChange` asks for, creates again.
  // After a failed creation only a get tries again.
  const bool mayCreate =
      metadata.immediate && creator == std::thread::id() && !awaitChange && !creationFailed;
  if (StillSatisfied(lock) && mayCreate && state == State::Registered &&
      creator == std::thread::id()) {
    CreateLocked(lock);
  }
}

void ComponentManager::StepActive(std::unique_lock<std::mutex>& lock) {
  StillSatisfied(lock);
}

bool ComponentManager::StillSatisfied(std::unique_lock<std::mutex>& lock) {
  // A configuration that was replaced meanwhile ends.
  bool end = !Wanted() || configured != id;
  if (!end) {
    const auto boundNow = bound;
    lock.unlock();
    std::vector<BoundReference> next;
    const Verdict verdict = Review(*boundNow, next);
    lock.lock();
    if (state != State::Registered && state != State::Active) {
      dirty = true;
      return false;
    }
    end = verdict == Verdict::End || !Wanted() || configured != id;
    if (!end && verdict == Verdict::Rebind) {
      if (creator != std::thread::id()) {
        return true;  // the instance being created has the old binding; its creator drains
      }
      RebindLocked(lock, std::move(next));
      return true;
    }
  }
  if (!end) {
    return true;
  }
  if (creator != std::thread::id()) {
    return false;  // the creating thread drains once it is done
  }
  EndConfiguration(lock);
  return false;
}

void ComponentManager::RebindLocked(std::unique_lock<std::mutex>& lock,
                                    std::vector<BoundReference> next) {
  const auto from = bound;
  const auto to = std::make_shared<const std::vector<BoundReference>>(std::move(next));
  bound = to;
  std::vector<Created> live = clients;
  if (active.instance != nullptr) {
    live.push_back(active);
  }
  if (live.empty()) {
    return;
  }
  // Only the draining thread ends instances, and it is this one: they stay while unlocked.
  lock.unlock();
  for (std::size_t i = 0; i < metadata.references.size() && i < from->size() && i < to->size();
       ++i) {
    const ReferenceMetadata& ref = metadata.references[i];
    if (!ref.dynamic) {
      continue;
    }
    const std::string& name = (*to)[i].name;
    const auto& before = (*from)[i].services;
    const auto& after = (*to)[i].services;
    // Bound before the old ones are unbound: a mandatory reference is never left empty.
    for (const auto& service : after) {
      if (Contains(before, service)) {
        continue;
      }
      for (auto& instance : live) {
        if (auto got = instance.context->Acquire(name, service)) {
          try {
            instance.instance->InvokeBindMethod(name,
                                                ExtractInterface(got, ref.interfaceName.str()));
          } catch (...) {
            Fault("binding " + name + " failed: " + What(std::current_exception()));
          }
        }
      }
    }
    for (const auto& service : before) {
      if (Contains(after, service)) {
        continue;
      }
      for (auto& instance : live) {
        if (auto gone = instance.context->Release(name, service)) {
          try {
            instance.instance->InvokeUnbindMethod(name,
                                                  ExtractInterface(gone, ref.interfaceName.str()));
          } catch (...) {
            Fault("unbinding " + name + " failed: " + What(std::current_exception()));
          }
        }
      }
    }
  }
  lock.lock();
}

void ComponentManager::EndReleased(std::unique_lock<std::mutex>& lock) {
  std::vector<InterfaceMapConstPtr> letGo;
  letGo.swap(released);
  std::vector<Created> ending;
  for (const auto& service : letGo) {
    for (auto it = clients.begin(); it != clients.end(); ++it) {
      if (it->service == service) {
        ending.push_back(*it);
        clients.erase(it);
        break;
      }
    }
  }
  if (ending.empty()) {
    return;  // a singleton's, or one its configuration's end has already taken
  }
  if (clients.empty() && state == State::Active) {
    state = State::Registered;
  }
  lock.unlock();
  for (auto& instance : ending) {
    Destroy(instance);
  }
  letGo.clear();  // released outside the lock, as the framework may call back
  lock.lock();
}

void ComponentManager::EndConfiguration(std::unique_lock<std::mutex>& lock) {
  std::vector<Created> ending;
  ending.swap(clients);
  ending.push_back(active);
  active = Created{};
  ServiceRegistrationU reg = registration;
  registration = ServiceRegistrationU();
  bound = NoneBound();
  state = State::Deactivating;
  lock.unlock();
  if (reg) {
    try {
      reg.Unregister();
    } catch (const std::exception&) {
      // Already unregistered, e.g. by the bundle's stop.
    }
  }
  for (auto& instance : ending) {
    Destroy(instance);
  }
  lock.lock();
  state = State::Unsatisfied;
  awaitChange = false;
  dirty = true;
}

InterfaceMapConstPtr ComponentManager::GetService() {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    if (state == State::Active && Singleton()) {
      return active.service;
    }
    if ((state != State::Registered && state != State::Active) || stopping || failed || !enabled) {
      return nullptr;
    }
    if (creator == std::thread::id()) {
      break;
    }
    if (creator == std::this_thread::get_id()) {
      lock.unlock();
      Fault("its activation asked for its own service; returning null");
      return nullptr;
    }
    if (!creationDone) {
      creationDone = std::make_unique<std::condition_variable>();
    }
    creationDone->wait(lock);
  }
  auto service = CreateLocked(lock);
  lock.unlock();
  Drain();
  return service;
}

void ComponentManager::UngetService(const InterfaceMapConstPtr& service) {
  if (Singleton() || !service) {
    return;  // a singleton lives until its configuration ends, whoever stops using it
  }
  {
    std::lock_guard<std::mutex> hold(mutex);
    released.push_back(service);
  }
  Drain();
}

InterfaceMapConstPtr ComponentManager::CreateLocked(std::unique_lock<std::mutex>& lock) {
  creator = std::this_thread::get_id();
  const auto boundNow = bound;
  ServiceReferenceU own;
  if (registration) {
    try {
      own = registration.GetReference();
    } catch (const std::exception&) {
    }
  }
  lock.unlock();
  Created created;
  const Outcome outcome = Create(*boundNow, own, created);
  lock.lock();
  creator = std::thread::id();
  dirty = true;
  if (creationDone) {
    creationDone->notify_all();
  }
  if (outcome == Outcome::Failed) {
    // Registered still: the getter gets null, and the next get tries again.
    creationFailed = true;
    return nullptr;
  }
  if (outcome == Outcome::Unavailable) {
    // A bound service went away meanwhile: its departure, not this component, is at fault.
    awaitChange = true;
    return nullptr;
  }
  creationFailed = false;
  state = State::Active;
  if (!Singleton()) {
    clients.push_back(created);
    return created.service;
  }
  active = created;
  return active.service;
}

// The deleter is looked up before an instance exists, so every instance made can be handed back.
// `created` is written only on success.
ComponentManager::Outcome ComponentManager::Create(const std::vector<BoundReference>& boundNow,
                                                   ServiceReferenceU own, Created& created) {
  Created made;
  NewFunction make = nullptr;
  if (!FindEntryPoints(make, made.deleter)) {
    return Outcome::Failed;
  }
  made.instance = NewInstance(make);
  if (made.instance == nullptr) {
    return Outcome::Failed;
  }
  const Outcome outcome = ActivateInstance(made, boundNow, std::move(own));
  if (outcome != Outcome::Created) {
    return outcome;
  }
  if (!metadata.interfaces.empty()) {
    // A null result does not fail the creation: the component becomes active, and GetService
    // returns null.
    made.service = OfferedService(*made.instance);
  }
  created = std::move(made);
  return Outcome::Created;
}

bool ComponentManager::FindEntryPoints(NewFunction& make, DeleteFunction& destroy) const {
  const std::string suffix = metadata.SymbolSuffix();
  try {
    std::string error;
    void* makeAddress = runtime->libraries->Symbol(bundle, "NewInstance_" + suffix, error);
    // Looked up only when the first symbol was found, so that `error` still tells why that one was
    // missing.
    void* destroyAddress =
        makeAddress ? runtime->libraries->Symbol(bundle, "DeleteInstance_" + suffix, error)
                    : nullptr;
    if (makeAddress == nullptr || destroyAddress == nullptr) {
      throw std::runtime_error("Unable to find entry-point functions in bundle " +
                               bundle.GetLocation() + ". Error: " + error);
    }
    make = ToFunction<NewFunction>(makeAddress);
    destroy = ToFunction<DeleteFunction>(destroyAddress);
  } catch (...) {
    Fault(What(std::current_exception()));
    return false;
  }
  return true;
}

// A throw and a null result end alike: reported here, and turned into Outcome::Failed by Create.
ComponentManager::Instance* ComponentManager::NewInstance(NewFunction make) const {
  Instance* instance = nullptr;
  try {
    instance = make();
  } catch (...) {
    Fault("NewInstance_" + metadata.SymbolSuffix() + " threw: " + What(std::current_exception()));
    return nullptr;
  }
  if (instance == nullptr) {
    Fault("NewInstance_" + metadata.SymbolSuffix() + " returned null");
  }
  return instance;
}

ComponentManager::Outcome ComponentManager::ActivateInstance(
    Created& made, const std::vector<BoundReference>& boundNow, ServiceReferenceU own) {
  try {
    // Captures the shared links and the bundle's id but not the manager, so a component that keeps
    // its context does not keep the manager alive.
    ComponentContextImpl::Enabler enable = [links = runtime, bundleId = bundle.GetBundleId()](
                                               const std::string& name, bool on) {
      links->enabler(bundleId, name, on);
    };
    made.context = std::make_shared<ComponentContextImpl>(
        bundle.GetBundleContext(), Properties(), boundNow, std::move(own), std::move(enable));
  } catch (const cppmicroservices::service::component::ComponentException&) {
    // A mandatory service left after Bind. Nothing is reported, and Unavailable instead of Failed
    // lets the component come back.
    Discard(made);
    return Outcome::Unavailable;
  } catch (...) {
    Fault("cannot build its component context: " + What(std::current_exception()));
    Discard(made);
    return Outcome::Failed;
  }
  try {
    made.instance->CreateInstance(made.context);
  } catch (...) {
    Fault("creating the implementation object failed: " + What(std::current_exception()));
    Discard(made);
    return Outcome::Failed;
  }
  // A failure here is only reported; activation goes on regardless.
  try {
    made.instance->BindReferences(made.context);
  } catch (...) {
    Fault("binding its references failed: " + What(std::current_exception()));
  }
  try {
    made.instance->Activate();
  } catch (...) {
    Fault("Activate failed: " + What(std::current_exception()));
    // Deactivate is not called for an instance whose Activate threw. A further exception is
    // dropped, as the first has been reported.
    try {
      made.instance->UnbindReferences();
    } catch (...) {
    }
    Discard(made);
    return Outcome::Failed;
  }
  return Outcome::Created;
}

void ComponentManager::Discard(Created& made) const noexcept {
  // Invalidated before the deletion, so that a context kept elsewhere no longer holds the
  // services.
  if (made.context) {
    made.context->Invalidate();
  }
  try {
    made.deleter(made.instance);
  } catch (...) {
    Fault("DeleteInstance_" + metadata.SymbolSuffix() +
          " threw: " + What(std::current_exception()));
  }
  made = Created{};
}

InterfaceMapConstPtr ComponentManager::OfferedService(Instance& instance) const {
  InterfaceMapConstPtr service;
  try {
    service = instance.GetInterfaceMap();
  } catch (...) {
    Fault("GetInterfaceMap failed: " + What(std::current_exception()));
  }
  // A manifest names the untyped interface "void"; the instance offers it under void's
  // identifier, the empty name, and the framework is given it under both.
  const std::string& untyped = us_service_interface_iid<void>();
  if (service && service->count(untyped) != 0 &&
      std::any_of(metadata.interfaces.begin(), metadata.interfaces.end(),
                  [](const ManifestText& name) { return name.str() == "void"; })) {
    // The instance handed out its map as const, so the extra entry goes into a copy.
    auto offered = std::make_shared<InterfaceMap>(*service);
    (*offered)["void"] = offered->at(untyped);
    service = std::move(offered);
  }
  // One missing interface withholds the whole service. The names after it are then skipped: with A
  // offered but B and C missing, only B is reported.
  for (const auto& name : metadata.interfaces) {
    if (service && service->count(name.str()) == 0) {
      Fault("its implementation does not offer the interface " + name.str());
      service = nullptr;
    }
  }
  return service;
}

// Each step has its own try, so one that throws is reported and the next still runs. Deactivate
// comes first, while references and context are still usable, and the deleter last, since the
// earlier steps call the instance.
void ComponentManager::Destroy(Created& created) noexcept {
  if (created.instance == nullptr) {
    return;
  }
  try {
    created.instance->Deactivate();
  } catch (...) {
    Fault("Deactivate failed: " + What(std::current_exception()));
  }
  try {
    created.instance->UnbindReferences();
  } catch (...) {
    Fault("unbinding its references failed: " + What(std::current_exception()));
  }
  if (created.context) {
    created.context->Invalidate();
  }
  try {
    created.deleter(created.instance);
  } catch (...) {
    Fault("DeleteInstance failed: " + What(std::current_exception()));
  }
  created = Created{};
}

// Takes the mutex, which is not recursive, so callers must not hold it.
bool ComponentManager::IsDeparting(const ServiceReferenceBase& ref) const {
  std::lock_guard<std::mutex> hold(mutex);
  for (const auto& gone : departing) {
    if (gone == ref) {
      return true;
    }
  }
  return false;
}

// A true result is only a hint: it makes Bind compare component ids, which decides. "::Foo" and
// "Foo" count as the same name.
bool ComponentManager::MayBeOwnInterface(const std::string& name) const {
  // As the framework files them: without a leading "::".
  auto plain = [](const std::string& text) {
    return text.compare(0, 2, "::") == 0 ? text.c_str() + 2 : text.c_str();
  };
  const char* const wanted = plain(name);
  if (metadata.interfaces.empty()) {
    return false;
  }
  // RegisterLocked files the service under this key too, so a reference to it can find the
  // component's own.
  if (std::strcmp(wanted, cppmicroservices::detail::ServiceFactoryKey().c_str()) == 0) {
    return true;
  }
  return std::any_of(
      metadata.interfaces.begin(), metadata.interfaces.end(),
      [&](const ManifestText& offered) { return std::strcmp(plain(offered.str()), wanted) == 0; });
}

bool ComponentManager::Candidates(BundleContext& context, const ReferenceMetadata& ref, bool all,
                                  std::vector<ServiceReferenceU>& found) const {
  // Only a reference to an interface this component registers under can find its own service.
  const bool mayFindOwn = MayBeOwnInterface(ref.interfaceName.str());
  try {
    found = context.GetServiceReferences(ref.interfaceName.str(), ref.target.str());
  } catch (const std::exception&) {
    return false;
  }
  // The usable ones are kept in place, best first: no second list per reference.
  std::size_t usable = 0;
  for (std::size_t i = 0; i < found.size(); ++i) {
    ServiceReferenceU& candidate = found[i];
    if (!candidate || IsDeparting(candidate)) {
      continue;
    }
    // Never satisfied by its own service.
    if (mayFindOwn) {
      const Any ownerProperty = candidate.GetProperty("component.id");
      if (const auto* ownerId = any_cast<unsigned long>(&ownerProperty);
          ownerId && *ownerId == id.load()) {
        continue;
      }
    }
    if (usable != i) {
      found[usable] = std::move(candidate);
    }
    ++usable;
    if (!all) {
      break;
    }
  }
  found.erase(found.begin() + static_cast<std::ptrdiff_t>(usable), found.end());
  return true;
}

bool ComponentManager::Bind(std::vector<BoundReference>& binding) const {
  BundleContext context;
  try {
    context = bundle.GetBundleContext();
  } catch (const std::exception&) {
    return false;
  }
  if (!context) {
    return false;
  }
  binding.clear();
  binding.reserve(metadata.references.size());
  for (const auto& ref : metadata.references) {
    std::vector<ServiceReferenceU> candidates;
    if (!Candidates(context, ref, ref.multiple, candidates) ||
        (candidates.empty() && !ref.optional)) {
      return false;
    }
    binding.push_back(BoundReference{ref.name.str(), ref.optional, std::move(candidates)});
  }
  return true;
}

bool ComponentManager::BindingLost(const ReferenceMetadata& ref,
                                   const BoundReference& boundNow) const {
  for (const auto& service : boundNow.services) {
    if (!service || IsDeparting(service)) {
      return true;
    }
    if (!ref.target.str().empty()) {
      try {
        if (!LDAPFilter(ref.target.str()).Match(service)) {
          return true;
        }
      } catch (const std::exception&) {
        return true;
      }
    }
  }
  return false;
}

ComponentManager::Verdict ComponentManager::Review(const std::vector<BoundReference>& boundNow,
                                                   std::vector<BoundReference>& next) const {
  if (boundNow.size() != metadata.references.size()) {
    return Verdict::End;
  }
  BundleContext context;
  bool changed = false;
  next.reserve(boundNow.size());
  for (std::size_t i = 0; i < boundNow.size(); ++i) {
    const ReferenceMetadata& ref = metadata.references[i];
    const auto& current = boundNow[i].services;
    if (!ref.dynamic && !ref.greedy) {
      // Checked on what is bound, without asking the registry: most references are these.
      if (BindingLost(ref, boundNow[i])) {
        return Verdict::End;
      }
      next.push_back(boundNow[i]);
      continue;
    }
    if (!context) {
      try {
        context = bundle.GetBundleContext();
      } catch (const std::exception&) {
      }
      if (!context) {
        return Verdict::End;
      }
    }
    std::vector<ServiceReferenceU> found;
    if (!Candidates(context, ref, true, found)) {
      return Verdict::End;
    }
    std::vector<ServiceReferenceU> chosen;
    if (!ref.dynamic) {
      // Static greedy: a configuration lasts only while its services are the best choice.
      if (!ref.multiple && found.size() > 1) {
        found.resize(1);
      }
      if (found != current) {
        return Verdict::End;
      }
      next.push_back(boundNow[i]);
      continue;
    }
    // Dynamic: the bound ones still at hand stay in the order they were bound.
    for (const auto& service : current) {
      if (Contains(found, service)) {
        chosen.push_back(service);
      }
    }
    if (ref.multiple) {
      // Greedy or reluctant, a multiple reference takes every arrival.
      for (const auto& service : found) {
        if (!Contains(chosen, service)) {
          chosen.push_back(service);
        }
      }
    } else if (chosen.empty() || (ref.greedy && chosen.front() != found.front())) {
      // A reluctant one changes only when its service leaves.
      chosen.assign(found.begin(), found.begin() + (found.empty() ? 0 : 1));
    }
    if (chosen.empty() && !ref.optional) {
      return Verdict::End;
    }
    changed = changed || chosen != current;
    next.push_back(BoundReference{boundNow[i].name, boundNow[i].optional, std::move(chosen)});
  }
  return changed ? Verdict::Rebind : Verdict::Keep;
}

ComponentManager::Snapshot ComponentManager::Inspect() const {
  std::lock_guard<std::mutex> hold(mutex);
  Snapshot snapshot;
  snapshot.enabled = enabled;
  snapshot.id = id;
  // A configuration that was replaced is ending; the new one is not satisfied yet.
  switch (configured == id ? state : State::Unsatisfied) {
    case State::Registered:
      snapshot.phase = Snapshot::Phase::Satisfied;
      snapshot.bound = *bound;
      break;
    case State::Active:
      snapshot.phase = Snapshot::Phase::Active;
      snapshot.bound = *bound;
      break;
    // Both keep the snapshot's defaults: phase Unsatisfied and nothing bound.
    case State::Unsatisfied:
    case State::Deactivating:
      break;
  }
  return snapshot;
}

AnyMap ComponentManager::RegistrationProperties() const {
  // Straight into the registry's case-insensitive form: the framework keeps this map as it is.
  AnyMap properties(any_map::UNORDERED_MAP_CASEINSENSITIVE_KEYS);
  bool clash = false;
  // Read from the bundle's own headers, the values stay there: the registry refers to them
  // (and keeps the headers) instead of holding a deep copy of, say, a whole start-trigger table.
  const bool inHeaders = metadata.properties.Manifest() == &bundle.GetHeaders();
  // Noted on the way rather than looked up again afterwards.
  const auto is = [](const std::string& key, const std::string& wanted) {
    return key.size() == wanted.size() && cppmicroservices::detail::any_map_ciequal()(key, wanted);
  };
  Any* ranking = nullptr;
  const std::string* scopeKey = nullptr;
  for (const auto& entry : metadata.properties) {
    const auto placed =
        inHeaders
            ? properties.emplace(entry.first, cppmicroservices::detail::HeaderValue{&entry.second})
            : properties.emplace(entry.first, entry.second);
    clash = clash || !placed.second;
    if (is(entry.first, Constants::SERVICE_RANKING)) {
      ranking = &placed.first->second;
    } else if (is(entry.first, Constants::SERVICE_SCOPE)) {
      scopeKey = &placed.first->first;
    }
  }
  if (inHeaders && ranking != nullptr) {
    // The registry reads the ranking itself.
    *ranking = Any(cppmicroservices::detail::StoredValue(*ranking));
  }
  auto set = [&properties, &clash](const std::string& key, Any value) {
    auto placed = properties.emplace(key, Any());
    if (!placed.second && placed.first->first != key) {
      clash = true;
    } else {
      placed.first->second = std::move(value);
    }
  };
  if (inHeaders && metadata.nameInManifest != nullptr) {
    set("component.name", cppmicroservices::detail::HeaderValue{metadata.nameInManifest});
  } else {
    set("component.name", metadata.name.str());
  }
  set("component.id", id.load());
  // The component's own scope, not the one the framework gives any factory's service by default.
  clash = clash || (scopeKey != nullptr && *scopeKey != Constants::SERVICE_SCOPE);
  set(Constants::SERVICE_SCOPE, std::string(metadata.scope));
  if (!clash) {
    return properties;
  }
  // Keys that differ only in case: handed over case-sensitive, so that the framework refuses
  // them exactly as RegisterService does.
  AnyMap plain(any_map::UNORDERED_MAP);
  for (auto& entry : Properties()) {
    plain.emplace(entry.first, std::move(entry.second));
  }
  return plain;
}

// The declared properties go in first, so that the three values set afterwards override any
// declared under the same keys.
cppmicroservices::ServiceProperties ComponentManager::Properties() const {
  cppmicroservices::ServiceProperties properties(metadata.properties.begin(),
                                                 metadata.properties.end());
  properties["component.name"] = metadata.name.str();
  properties["component.id"] = id.load();
  properties[Constants::SERVICE_SCOPE] = std::string(metadata.scope);
  return properties;
}

}  // namespace cppmicroservices::scrimpl
