/*
 * Takes a bundle through its life: loads its library, runs its activator, tells listeners of state
 * changes and takes back its services, uses and listeners when it stops. Start leads from
 * INSTALLED over RESOLVED and STARTING to ACTIVE; a stop and a failed start both pass through
 * STOPPING and CleanUp back to RESOLVED. The state is set before its event is fired, so listeners
 * see the new one. Resource lookups are independent of the state and answer from a listing that is
 * read once.
 */
#include "BundlePrivate.h"

#include <dlfcn.h>

#include <stdexcept>

#include "CoreContext.h"
#include "ResourceArchive.h"
#include "cppmicroservices/BundleActivator.h"
#include "cppmicroservices/Constants.h"
#include "registry/ServiceRegistrationBasePrivate.h"
#include "util/HandleAccess.h"

namespace cppmicroservices {

namespace {

using SetContextFn = void (*)(BundleContextPrivate*);
using CreateActivatorFn = BundleActivator* (*)();
using DestroyActivatorFn = void (*)(BundleActivator*);

// Rethrowing is how the content of an exception_ptr is reached. The pointer must not be null.
std::string WhatOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// As on the real framework: a std::logic_error, which IllegalStateException (a runtime_error)
// is not.
[[noreturn]] void ThrowUninstalled(const BundlePrivate& b, const char* how) {
  throw std::logic_error("Bundle " + b.symbolicName + " (location=" + b.location + ") " + how);
}

// Only a bool that is true counts. Without the header, or with the string "true" in it, the bundle
// starts without its library being loaded.
bool HasActivator(const AnyMap& headers) {
  auto it = headers.find(Constants::BUNDLE_ACTIVATOR);
  return it != headers.end() && it->second.Type() == typeid(bool) && *any_cast<bool>(&it->second);
}

}  // namespace

BundlePrivate::BundlePrivate(detail::CoreContext& c, long bundleId, std::string loc,
                             std::string name, AnyMap hdrs)
    : core(c),
      id(bundleId),
      location(std::move(loc)),
      symbolicName(std::move(name)),
      headers(std::move(hdrs)) {}

BundlePrivate::~BundlePrivate() {
  // The library stays loaded (objects it made may still be alive); it must not keep a
  // pointer to the context that goes with this record.
  if (library != nullptr) {
    SetLibraryContext(nullptr);
  }
}

// Returns a copy made under the lock, so the caller's context stays alive even when a new start
// replaces it.
std::shared_ptr<BundleContextPrivate> BundlePrivate::CurrentContext() const {
  std::lock_guard<std::mutex> hold(mutex);
  return context;
}

void BundlePrivate::SetContext(std::shared_ptr<BundleContextPrivate> ctx) {
  std::lock_guard<std::mutex> hold(mutex);
  context = std::move(ctx);
}

// shared_from_this needs an owning shared_ptr, so no event can be fired from the constructor or
// destructor.
void BundlePrivate::Fire(BundleEvent::Type type) {
  core.listeners.BundleChanged(BundleEvent(type, core.MakeBundle(shared_from_this())));
}

// The setter's name ends in the symbolic name: for foo it is _us_set_bundle_context_instance_foo.
// A library without it is accepted and gets no context. The library must be loaded, which callers
// ensure.
void BundlePrivate::SetLibraryContext(BundleContextPrivate* ctx) {
  void* const sym = dlsym(library, ("_us_set_bundle_context_instance_" + symbolicName).c_str());
  if (sym != nullptr) {
    reinterpret_cast<SetContextFn>(sym)(ctx);
  }
}

// Runs with lifecycle held by Start. On failure it cleans up nothing itself: an activator already
// created stays in the record, where the handler in Start finds and destroys it.
void BundlePrivate::LoadAndStartActivator(const std::shared_ptr<BundleContextPrivate>& ctx) {
  int flags = RTLD_LAZY | RTLD_LOCAL;
  auto option = core.properties.find(Constants::LIBRARY_LOAD_OPTIONS);
  // An int given as option replaces the default flags as a whole; it is not combined with them.
  // Other types are ignored.
  if (option != core.properties.end() && option->second.Type() == typeid(int)) {
    flags = *any_cast<int>(&option->second);
  }
  std::string const createName = "_us_create_activator_" + symbolicName;
  std::string const destroyName = "_us_destroy_activator_" + symbolicName;
  BundleActivator* created = nullptr;
  {
    std::lock_guard<std::mutex> hold(mutex);
    // A restart finds the library still loaded, because stopping doesn't close it, and skips both
    // the check and dlopen.
    if (library == nullptr) {
      // Comes before dlopen because loading already runs the library's static initialisers.
      detail::CheckBeforeLoading(location, installedFile);
      library = dlopen(location.c_str(), flags);
      if (library == nullptr) {
        // dlerror may return null, which must not be appended to a std::string; hence the fallback
        // text.
        const char* err = dlerror();
        throw std::runtime_error("Loading " + location + " failed: " + (err ? err : "unknown"));
      }
    }
    // Set before the activator is created, so that its constructor can already use the context.
    SetLibraryContext(ctx.get());
    void* const create = dlsym(library, createName.c_str());
    void* const destroy = dlsym(library, destroyName.c_str());
    // Both entry points must exist before either is called: without the second, a created
    // activator could not be destroyed.
    if (create == nullptr || destroy == nullptr) {
      throw std::runtime_error("Bundle " + symbolicName + " at " + location +
                               " has no activator entry point " +
                               (create == nullptr ? createName : destroyName));
    }
    created = reinterpret_cast<CreateActivatorFn>(create)();
    if (created == nullptr) {
      throw std::runtime_error(createName + " returned no activator");
    }
    activator = created;
    destroyActivator = reinterpret_cast<DestroyActivatorFn>(destroy);
  }
  // Called after the mutex is released, since the activator may ask for its bundle's context,
  // which locks the same non-recursive mutex.
  created->Start(detail::HandleAccess::MakeContext(core.shared_from_this(), ctx));
}

void BundlePrivate::Start() {
  std::lock_guard<std::recursive_mutex> serial(lifecycle);
  Bundle::State const current = state.load();
  if (current == Bundle::STATE_UNINSTALLED) {
    ThrowUninstalled(*this, "is uninstalled");
  }
  // An activator that starts its own bundle gets here with STARTING, as lifecycle is recursive,
  // and the call does nothing. Another thread waits for lifecycle instead and then finds the
  // bundle ACTIVE.
  if (current == Bundle::STATE_ACTIVE || current == Bundle::STATE_STARTING ||
      current == Bundle::STATE_STOPPING) {
    return;
  }
  // A bundle stopped on its own is still RESOLVED, so a restart doesn't fire this event again;
  // after a framework stop it does.
  if (current == Bundle::STATE_INSTALLED) {
    state = Bundle::STATE_RESOLVED;
    Fire(BundleEvent::BUNDLE_RESOLVED);
  }
  // Each start makes a new context. The previous one stays invalid, so code that kept it can't act
  // for the restarted bundle. It is stored before the state changes because GetBundleContext hands
  // it out from STARTING on.
  auto ctx = std::make_shared<BundleContextPrivate>(core, shared_from_this());
  SetContext(ctx);
  state = Bundle::STATE_STARTING;
  Fire(BundleEvent::BUNDLE_STARTING);
  if (HasActivator(headers)) {
    try {
      LoadAndStartActivator(ctx);
    } catch (...) {
      std::exception_ptr const error = std::current_exception();
      BundleActivator* failed = nullptr;
      DestroyActivatorFn destroy = nullptr;
      {
        // Swapping leaves null in the record, so the activator can't be destroyed a second time.
        // Both pointers are null here when loading failed before an activator existed.
        std::lock_guard<std::mutex> hold(mutex);
        std::swap(failed, activator);
        std::swap(destroy, destroyActivator);
      }
      if (failed != nullptr && destroy != nullptr) {
        destroy(failed);
      }
      state = Bundle::STATE_STOPPING;
      Fire(BundleEvent::BUNDLE_STOPPING);
      CleanUp();
      state = Bundle::STATE_RESOLVED;
      Fire(BundleEvent::BUNDLE_STOPPED);
      // The original exception's type is lost, only its text survives: for bundle 3 named foo the
      // message is "Bundle #3 (foo) start failed: " and that text.
      throw std::runtime_error("Bundle #" + std::to_string(id) + " (" + symbolicName +
                               ") start failed: " + WhatOf(error));
    }
  }
  state = Bundle::STATE_ACTIVE;
  Fire(BundleEvent::BUNDLE_STARTED);
}

void BundlePrivate::Stop() {
  std::lock_guard<std::recursive_mutex> serial(lifecycle);
  StopActive();
}

void BundlePrivate::StopForFrameworkStop() {
  std::lock_guard<std::recursive_mutex> serial(lifecycle);
  if (state.load() == Bundle::STATE_UNINSTALLED) {
    return;
  }
  // An activator's failure is thrown only at the end of StopActive, after the clean-up, so the
  // bundle can be marked INSTALLED in both cases.
  try {
    StopActive();
  } catch (...) {
    state = Bundle::STATE_INSTALLED;
    throw;
  }
  state = Bundle::STATE_INSTALLED;
}

void BundlePrivate::StopActive() {
  Bundle::State const current = state.load();
  if (current == Bundle::STATE_UNINSTALLED) {
    ThrowUninstalled(*this, "is uninstalled");
  }
  // STOPPING returns here too, so an activator or listener that stops its own bundle during the
  // stop doesn't begin a second one.
  if (current != Bundle::STATE_ACTIVE && current != Bundle::STATE_STARTING) {
    return;
  }
  state = Bundle::STATE_STOPPING;
  Fire(BundleEvent::BUNDLE_STOPPING);
  BundleActivator* running = nullptr;
  DestroyActivatorFn destroy = nullptr;
  {
    std::lock_guard<std::mutex> hold(mutex);
    std::swap(running, activator);
    std::swap(destroy, destroyActivator);
  }
  std::exception_ptr error;
  // Stays null for a bundle without an activator. An exception from Stop is kept rather than
  // passed on, so that destroying the activator and CleanUp still happen. If both calls throw, the
  // first error is the one reported.
  if (running != nullptr) {
    try {
      running->Stop(detail::HandleAccess::MakeContext(core.shared_from_this(), CurrentContext()));
    } catch (...) {
      error = std::current_exception();
    }
    try {
      destroy(running);
    } catch (...) {
      if (!error) {
        error = std::current_exception();
      }
    }
  }
  // Runs after the activator is destroyed, so its destructor still has a valid context.
  CleanUp();
  state = Bundle::STATE_RESOLVED;
  Fire(BundleEvent::BUNDLE_STOPPED);
  if (error) {
    throw std::runtime_error("Bundle #" + std::to_string(id) + " (" + symbolicName +
                             ") stop failed: " + WhatOf(error));
  }
}

void BundlePrivate::CleanUp() {
  std::shared_ptr<BundleContextPrivate> ctx = CurrentContext();
  if (ctx) {
    // Closing comes first: a registration made after the loop below has fetched its list would
    // otherwise outlive the stop.
    core.registry.Close(*ctx);
  }
  for (const auto& reg : core.registry.RegisteredBy(id)) {
    try {
      detail::HandleAccess::MakeRegistration(reg).Unregister();
    } catch (const std::logic_error&) {
      // Unregistered concurrently by its owner.
    }
  }
  // Emptied by a swap so that usesMutex is free during ReleaseAll. A service that ends a use
  // reports it through ForgetUse, which takes this mutex, and usesMutex may be taken under a
  // service's mutex but not the other way round.
  decltype(used) held;
  {
    std::lock_guard<std::mutex> hold(usesMutex);
    held.swap(used);
  }
  for (const auto& entry : held) {
    // A service that no longer exists has no use left to release.
    if (auto reg = entry.second.lock()) {
      reg->ReleaseAll(id);
    }
  }
  if (ctx) {
    core.listeners.RemoveAll(ctx.get());
    // Cleared last, so that code called during the steps above can still use the context.
    ctx->valid.store(false);
  }
}

// Keeps the outcome of the first read, good or bad: the flag is set before reading, so a failed
// read isn't tried again. The system bundle reads nothing and gives null. Concurrent first callers
// wait on the mutex for the one read.
std::shared_ptr<const detail::ResourceArchive> BundlePrivate::Resources() {
  std::lock_guard<std::mutex> hold(resourcesMutex);
  if (!resourcesRead && id != 0) {
    resourcesRead = true;
    try {
      resources = detail::ResourceArchive::Read(location, symbolicName);
    } catch (const std::exception&) {
      // Unreadable now: the bundle has no resources.
    }
  }
  return resources;
}

namespace {
// `path` as the listing names it: no leading or trailing '/'.
std::string ListingPath(std::string path) {
  if (!path.empty() && path.front() == '/') {
    path.erase(0, 1);
  }
  return path;
}

// `name` against a pattern where '*' stands for any text.
bool Matches(const std::string& name, const std::string& pattern) {
  // star is the position of the last '*' met and resume the place in the name where its text ends
  // for now. On a mismatch that '*' takes one character more and matching goes on behind it. With
  // "aab" and "*ab", the first 'a' matches, 'b' fails against the second 'a', resume becomes 1,
  // and "ab" then matches to the end.
  std::size_t n = 0;
  std::size_t p = 0;
  std::size_t star = std::string::npos;
  std::size_t resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (star != std::string::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  // Stars left over match empty text; anything else left over means the name was too short.
  while (p < pattern.size() && pattern[p] == '*') {
    ++p;
  }
  return p == pattern.size();
}
}  // namespace

BundleResource BundlePrivate::GetResource(const std::string& path) {
  std::shared_ptr<const detail::ResourceArchive> archive = Resources();
  if (!archive) {
    return BundleResource();
  }
  auto it = archive->Entries().find(ListingPath(path));
  if (it == archive->Entries().end()) {
    return BundleResource();
  }
  return BundleResource(std::make_shared<BundleResourcePrivate>(archive, it->second));
}

std::vector<BundleResource> BundlePrivate::FindResources(const std::string& path,
                                                         const std::string& pattern, bool recurse) {
  std::vector<BundleResource> found;
  std::shared_ptr<const detail::ResourceArchive> archive = Resources();
  if (!archive) {
    return found;
  }
  std::string folder = ListingPath(path);
  // Turns "/img/" into "img", the form in which the folder is looked up. ListingPath has already
  // taken off the leading '/'.
  if (!folder.empty() && folder.back() == '/') {
    folder.pop_back();
  }
  const auto& entries = archive->Entries();
  const auto top = entries.find(folder);
  if (top == entries.end() || !top->second.dir) {
    return found;
  }
  // The '/' keeps similar names out: "img2/a.png" begins with "img" but not with "img/".
  const std::string prefix = folder.empty() ? std::string() : folder + "/";
  // The listing is sorted, so names with this prefix stand together and the first one without it
  // ends the search.
  for (auto it = entries.upper_bound(prefix); it != entries.end(); ++it) {
    const std::string& candidate = it->first;
    if (candidate.compare(0, prefix.size(), prefix) != 0) {
      break;
    }
    if (it->second.dir || candidate.empty()) {
      continue;
    }
    const auto slash = candidate.rfind('/');
    // A last '/' behind the prefix means a subfolder. With "img/", of length 4, "img/a.png" has it
    // at 3 and is kept, while "img/x/b.png" has it at 5 and is skipped.
    if (!recurse && slash != std::string::npos && slash >= prefix.size()) {
      continue;
    }
    const std::string name = slash == std::string::npos ? candidate : candidate.substr(slash + 1);
    // The pattern is tested against the file name alone, not its folders; an empty pattern takes
    // every file.
    if (pattern.empty() || Matches(name, pattern)) {
      found.push_back(BundleResource(std::make_shared<BundleResourcePrivate>(archive, it->second)));
    }
  }
  return found;
}

// The weak pointer keeps a noted use from holding the service alive. Noting the same service again
// overwrites its entry, so it is released once on stop.
void BundlePrivate::NoteUse(const std::shared_ptr<ServiceRegistrationBasePrivate>& reg) {
  std::lock_guard<std::mutex> hold(usesMutex);
  used[reg.get()] = reg;
}

// The pointer serves only as a key and is not dereferenced; an unknown one is ignored.
void BundlePrivate::ForgetUse(const ServiceRegistrationBasePrivate* reg) {
  std::lock_guard<std::mutex> hold(usesMutex);
  used.erase(reg);
}

void BundlePrivate::Uninstall() {
  if (id == 0) {
    throw std::runtime_error("Cannot uninstall a system bundle.");
  }
  std::lock_guard<std::recursive_mutex> serial(lifecycle);
  Bundle::State const current = state.load();
  if (current == Bundle::STATE_UNINSTALLED) {
    ThrowUninstalled(*this, "is in BUNDLE_UNINSTALLED state");
  }
  if (current == Bundle::STATE_ACTIVE || current == Bundle::STATE_STARTING) {
    try {
      // Locks lifecycle again, which works because it is recursive. A failing stop is reported to
      // the framework but doesn't prevent the uninstall.
      Stop();
    } catch (...) {
      core.Report(FrameworkEvent::FRAMEWORK_ERROR, shared_from_this(),
                  "Stopping bundle " + symbolicName + " for uninstall failed",
                  std::current_exception());
    }
  }
  // True after a stop, even one whose activator failed. A bundle that was never started is
  // INSTALLED already and gets no such event.
  if (state.load() == Bundle::STATE_RESOLVED) {
    state = Bundle::STATE_INSTALLED;
    Fire(BundleEvent::BUNDLE_UNRESOLVED);
  }
  state = Bundle::STATE_UNINSTALLED;
  // Once the core lets go, the record lives on through its handles, the caller's among them; the
  // event after this still needs it.
  core.Forget(id);
  Fire(BundleEvent::BUNDLE_UNINSTALLED);
}

}  // namespace cppmicroservices
