#include "BundlePrivate.h"

#include <dlfcn.h>

#include <stdexcept>

#include "CoreContext.h"
#include "cppmicroservices/BundleActivator.h"
#include "cppmicroservices/Constants.h"
#include "cppmicroservices/IllegalStateException.h"
#include "registry/ServiceRegistrationBasePrivate.h"
#include "util/HandleAccess.h"

namespace cppmicroservices {

namespace {

using SetContextFn = void (*)(BundleContextPrivate*);
using CreateActivatorFn = BundleActivator* (*)();
using DestroyActivatorFn = void (*)(BundleActivator*);

std::string WhatOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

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

std::shared_ptr<BundleContextPrivate> BundlePrivate::CurrentContext() const {
  std::lock_guard<std::mutex> hold(mutex);
  return context;
}

void BundlePrivate::SetContext(std::shared_ptr<BundleContextPrivate> ctx) {
  std::lock_guard<std::mutex> hold(mutex);
  context = std::move(ctx);
}

void BundlePrivate::Fire(BundleEvent::Type type) {
  core.listeners.BundleChanged(BundleEvent(type, core.MakeBundle(shared_from_this())));
}

void BundlePrivate::SetLibraryContext(BundleContextPrivate* ctx) {
  void* const sym = dlsym(library, ("_us_set_bundle_context_instance_" + symbolicName).c_str());
  if (sym != nullptr) {
    reinterpret_cast<SetContextFn>(sym)(ctx);
  }
}

void BundlePrivate::LoadAndStartActivator(const std::shared_ptr<BundleContextPrivate>& ctx) {
  int flags = RTLD_LAZY | RTLD_LOCAL;
  auto option = core.properties.find(Constants::LIBRARY_LOAD_OPTIONS);
  if (option != core.properties.end() && option->second.Type() == typeid(int)) {
    flags = *any_cast<int>(&option->second);
  }
  std::string const createName = "_us_create_activator_" + symbolicName;
  std::string const destroyName = "_us_destroy_activator_" + symbolicName;
  BundleActivator* created = nullptr;
  {
    std::lock_guard<std::mutex> hold(mutex);
    if (library == nullptr) {
      detail::CheckBeforeLoading(location, installedFile);
      library = dlopen(location.c_str(), flags);
      if (library == nullptr) {
        const char* err = dlerror();
        throw std::runtime_error("Loading " + location + " failed: " + (err ? err : "unknown"));
      }
    }
    SetLibraryContext(ctx.get());
    void* const create = dlsym(library, createName.c_str());
    void* const destroy = dlsym(library, destroyName.c_str());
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
  created->Start(detail::HandleAccess::MakeContext(core.shared_from_this(), ctx));
}

void BundlePrivate::Start() {
  std::lock_guard<std::recursive_mutex> serial(lifecycle);
  Bundle::State const current = state.load();
  if (current == Bundle::STATE_UNINSTALLED) {
    throw IllegalStateException("Bundle #" + std::to_string(id) + " is uninstalled");
  }
  if (current == Bundle::STATE_ACTIVE || current == Bundle::STATE_STARTING ||
      current == Bundle::STATE_STOPPING) {
    return;
  }
  if (current == Bundle::STATE_INSTALLED) {
    state = Bundle::STATE_RESOLVED;
    Fire(BundleEvent::BUNDLE_RESOLVED);
  }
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
      throw std::runtime_error("Bundle #" + std::to_string(id) + " (" + symbolicName +
                               ") start failed: " + WhatOf(error));
    }
  }
  state = Bundle::STATE_ACTIVE;
  Fire(BundleEvent::BUNDLE_STARTED);
}

void BundlePrivate::Stop() {
  std::lock_guard<std::recursive_mutex> serial(lifecycle);
  Bundle::State const current = state.load();
  if (current == Bundle::STATE_UNINSTALLED) {
    throw IllegalStateException("Bundle #" + std::to_string(id) + " is uninstalled");
  }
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
    core.registry.Close(*ctx);
  }
  for (const auto& reg : core.registry.RegisteredBy(id)) {
    try {
      detail::HandleAccess::MakeRegistration(reg).Unregister();
    } catch (const std::logic_error&) {
      // Unregistered concurrently by its owner.
    }
  }
  decltype(used) held;
  {
    std::lock_guard<std::mutex> hold(usesMutex);
    held.swap(used);
  }
  for (const auto& entry : held) {
    if (auto reg = entry.second.lock()) {
      reg->ReleaseAll(id);
    }
  }
  if (ctx) {
    core.listeners.RemoveAll(ctx.get());
    ctx->valid.store(false);
  }
}

void BundlePrivate::NoteUse(const std::shared_ptr<ServiceRegistrationBasePrivate>& reg) {
  std::lock_guard<std::mutex> hold(usesMutex);
  used[reg.get()] = reg;
}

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
    throw IllegalStateException("Bundle #" + std::to_string(id) + " is uninstalled");
  }
  if (current == Bundle::STATE_ACTIVE || current == Bundle::STATE_STARTING) {
    try {
      Stop();
    } catch (...) {
      core.Report(FrameworkEvent::FRAMEWORK_ERROR, shared_from_this(),
                  "Stopping bundle " + symbolicName + " for uninstall failed",
                  std::current_exception());
    }
  }
  if (state.load() == Bundle::STATE_RESOLVED) {
    state = Bundle::STATE_INSTALLED;
    Fire(BundleEvent::BUNDLE_UNRESOLVED);
  }
  state = Bundle::STATE_UNINSTALLED;
  core.Forget(id);
  Fire(BundleEvent::BUNDLE_UNINSTALLED);
}

}  // namespace cppmicroservices
