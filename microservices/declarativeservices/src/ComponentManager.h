#pragma once

// Keeps one component of one started bundle in step with the services it references.
//
// States: Unsatisfied -> Registered (references bound; service registered when the component
// offers one) -> Active (implementation object created and activated) -> Deactivating ->
// Unsatisfied. Immediate components go from Registered to Active at once; delayed ones on
// the first GetService. A static reference whose bound service leaves, or, when greedy, whose
// best choice changes, ends the configuration, which returns when satisfied again; a dynamic
// one rebinds on the live instances through their bind and unbind methods (bind before unbind),
// unless a mandatory one is left with nothing. A failed creation leaves the component
// Registered, its getter with null; the next GetService tries again. A singleton component has
// one instance; a bundle or prototype one an instance per factory call (per using bundle, or per
// ServiceObjects get), ended when its user lets go, plus, when immediate, one of its own for the
// configuration's life; the component is Active while it has any.
//
// Threads: every entry point may be called from any thread, concurrently. No lock is held while
// the manager calls into the framework or the component. Transitions, rebinding and the ending
// of instances their users let go are made by one thread at a time: a request that finds
// another thread transitioning leaves a note that the transitioning thread picks up before it
// lets go, so nobody waits for a transition except GetService, which waits for a creation in
// progress on another thread. A creation that, through its own activation, asks for the
// component being created gets null instead of a deadlock.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BundleLibraries.h"
#include "ComponentContextImpl.h"
#include "ComponentMetadata.h"
#include "cppmicroservices/Bundle.h"
#include "cppmicroservices/BundleContext.h"
#include "cppmicroservices/ListenerToken.h"
#include "cppmicroservices/ServiceEvent.h"
#include "cppmicroservices/ServiceRegistration.h"
#include "cppmicroservices/servicecomponent/detail/ComponentInstance.hpp"

namespace cppmicroservices::scrimpl {

class ComponentManager final : public std::enable_shared_from_this<ComponentManager> {
 public:
  // Draws the id of a new configuration, which the component gets each time it is enabled (at
  // its start when enabled by default): as with CppMicroServices, a disabled component has none
  // and a re-enabled one a new one. Called with the manager's lock held, so it must not call
  // back into the manager.
  using IdSource = std::function<unsigned long()>;
  // Enables or disables a component of a bundle by name, for the components' contexts. One for
  // the whole runtime: the manager adds its bundle's id when it makes a context.
  using BundleEnabler = std::function<void(long bundleId, const std::string& name, bool enabled)>;
  // Both and the runtime's bundle libraries, made once per runtime and shared by its managers
  // (copying a std::function that holds a weak pointer allocates).
  struct RuntimeLinks {
    IdSource ids;
    BundleEnabler enabler;
    std::shared_ptr<BundleLibraries> libraries;
  };

  ComponentManager(ComponentMetadata metadata, cppmicroservices::Bundle bundle,
                   std::shared_ptr<const RuntimeLinks> runtime);
  ~ComponentManager();
  ComponentManager(const ComponentManager&) = delete;
  ComponentManager& operator=(const ComponentManager&) = delete;

  const ComponentMetadata& Metadata() const { return metadata; }

  // Starts following the referenced services and becomes satisfied if it can.
  void Start();
  // Ends the component for good and stops following services.
  void Stop();
  void SetEnabled(bool enabled);

  // The service object for the framework's factory call; creates the component on first use
  // (for a bundle or prototype component, on every call).
  cppmicroservices::InterfaceMapConstPtr GetService();
  // The framework's factory call when a user lets go of `service`: ends the instance that made
  // it unless the component is a singleton.
  void UngetService(const cppmicroservices::InterfaceMapConstPtr& service);

  // What the introspection service shows of the component: one consistent snapshot.
  struct Snapshot {
    enum class Phase { Unsatisfied, Satisfied, Active };
    Phase phase = Phase::Unsatisfied;
    bool enabled = true;
    unsigned long id = 0;
    std::vector<BoundReference> bound;  // per declared reference while satisfied or active
  };
  Snapshot Inspect() const;
  const cppmicroservices::Bundle& GetBundle() const { return bundle; }

 private:
  enum class State { Unsatisfied, Registered, Active, Deactivating };
  using Instance = cppmicroservices::service::component::detail::ComponentInstance;
  using NewFunction = Instance* (*)();
  using DeleteFunction = void (*)(Instance*);

  struct Created {
    Instance* instance = nullptr;
    DeleteFunction deleter = nullptr;
    std::shared_ptr<ComponentContextImpl> context;
    cppmicroservices::InterfaceMapConstPtr service;
  };

  void OnServiceEvent(const cppmicroservices::ServiceEvent& event);
  // Runs transitions until nothing is left to do, unless another thread is at it.
  void Drain();
  bool Wanted() const;
  // One transition from the current state; each state's step is entered and left with the lock
  // held and lets go of it around every call into the framework or the component.
  void Step(std::unique_lock<std::mutex>& lock);
  // Binds the references and, when that succeeds, registers the service (if any) and creates an
  // immediate component.
  void StepUnsatisfied(std::unique_lock<std::mutex>& lock);
  // Ends the configuration if it no longer holds, else creates an immediate component.
  void StepRegistered(std::unique_lock<std::mutex>& lock);
  // Ends the configuration if it no longer holds.
  void StepActive(std::unique_lock<std::mutex>& lock);
  // Ends the instances whose users let go of them.
  void EndReleased(std::unique_lock<std::mutex>& lock);
  // False if the registration failed, which leaves the component failed.
  bool RegisterLocked(std::unique_lock<std::mutex>& lock);
  // True while the registered or active configuration holds, after rebinding its dynamic
  // references; otherwise it has been ended, or is left to the creating thread or to the next
  // step.
  bool StillSatisfied(std::unique_lock<std::mutex>& lock);
  enum class Verdict { Keep, Rebind, End };
  // What the services now at hand make of the binding `now`; `next` is the binding to change to
  // on Rebind.
  Verdict Review(const std::vector<BoundReference>& now, std::vector<BoundReference>& next) const;
  // Replaces the binding by `next` and calls the live instances' bind and unbind methods for the
  // dynamic references' changes.
  void RebindLocked(std::unique_lock<std::mutex>& lock, std::vector<BoundReference> next);
  // Through Deactivating back to Unsatisfied: unregisters the service, destroys the instance.
  void EndConfiguration(std::unique_lock<std::mutex>& lock);
  // Called with the lock held, state Registered (or Active for a bundle or prototype component)
  // and no creation running; returns with the lock held again.
  cppmicroservices::InterfaceMapConstPtr CreateLocked(std::unique_lock<std::mutex>& lock);
  enum class Outcome { Created, Failed, Unavailable };
  // Runs without the lock: entry points, instance, context, activation, offered interfaces.
  Outcome Create(const std::vector<BoundReference>& bound, cppmicroservices::ServiceReferenceU own,
                 Created& created);
  bool FindEntryPoints(NewFunction& make, DeleteFunction& destroy) const;
  Instance* NewInstance(NewFunction make) const;
  // Leaves `made` empty unless it returns Outcome::Created.
  Outcome ActivateInstance(Created& made, const std::vector<BoundReference>& bound,
                           cppmicroservices::ServiceReferenceU own);
  // Hands an instance that never became active back to its bundle.
  void Discard(Created& made) const noexcept;
  // Null when the implementation does not offer every declared interface.
  cppmicroservices::InterfaceMapConstPtr OfferedService(Instance& instance) const;
  void Destroy(Created& created) noexcept;
  bool Bind(std::vector<BoundReference>& bound) const;
  // The services `ref` may bind, best first: matching its target, neither departing nor this
  // component's own; only the best unless `all`. False when they cannot be listed.
  bool Candidates(cppmicroservices::BundleContext& context, const ReferenceMetadata& ref, bool all,
                  std::vector<cppmicroservices::ServiceReferenceU>& found) const;
  bool Singleton() const { return metadata.scope == "singleton"; }
  // Whether a service found under `name` may be this component's own.
  bool MayBeOwnInterface(const std::string& name) const;
  // Whether a static reluctant reference lost a service of `bound`.
  bool BindingLost(const ReferenceMetadata& ref, const BoundReference& bound) const;
  bool IsDeparting(const cppmicroservices::ServiceReferenceBase& ref) const;
  cppmicroservices::ServiceProperties Properties() const;
  // The same properties for registering the service.
  cppmicroservices::AnyMap RegistrationProperties() const;
  void Fault(const std::string& message) const noexcept;
  static const std::shared_ptr<const std::vector<BoundReference>>& NoneBound();

  const ComponentMetadata metadata;
  const cppmicroservices::Bundle bundle;
  const std::shared_ptr<const RuntimeLinks> runtime;
  // The current configuration's; changed only under `mutex`, read without it by the creating
  // and binding code, which a change makes start over (see `configured`).
  std::atomic<unsigned long> id{0};

  mutable std::mutex mutex;  // guards every member below
  // Made by the first thread that has to wait for a creation, which hardly any component sees:
  // one less in every manager of a host with hundreds of components.
  std::unique_ptr<std::condition_variable> creationDone;
  State state = State::Unsatisfied;
  bool started = false;
  bool stopping = false;
  bool failed = false;
  bool enabled = true;
  bool dirty = false;            // a transition request waits for the draining thread
  bool awaitChange = false;      // a bound service could not be got; retry after the next event
  bool creationFailed = false;   // the last creation failed: only a get tries again
  unsigned long configured = 0;  // the id the registered or active configuration carries
  std::thread::id owner;         // thread draining transitions
  std::thread::id creator;       // thread creating the implementation object
  // Shared with the threads that check or create from it without the lock; replaced, never
  // changed. Never null.
  std::shared_ptr<const std::vector<BoundReference>> bound = NoneBound();
  std::vector<cppmicroservices::ServiceReferenceU> departing;  // unregistering right now
  cppmicroservices::ServiceRegistrationU registration;
  Created active;                // a singleton's instance
  std::vector<Created> clients;  // a bundle or prototype component's instances
  // Services whose users let go of them, for the draining thread to end their instances.
  std::vector<cppmicroservices::InterfaceMapConstPtr> released;
  cppmicroservices::BundleContext listenerContext;
  std::vector<cppmicroservices::ListenerToken> tokens;
};

}  // namespace cppmicroservices::scrimpl
