/*
 * Loads a bundle's shared library on first use, keyed by location, and looks up symbols in it.
 * Symbol() goes through Open(), then calls the library's context setter if the bundle id or
 * context differs from the last one recorded, and only then looks up the requested name. The mutex
 * covers the table alone and is not held during dlopen, dlsym or the setter.
 */
#include "BundleLibraries.h"

#include <dlfcn.h>

#include <cstring>
#include <stdexcept>

#include "BundleContextHandle.h"
#include "cppmicroservices/Any.h"
#include "cppmicroservices/BundleContext.h"
#include "cppmicroservices/Constants.h"

namespace cppmicroservices::scrimpl {

namespace {
int LoadOptions(const BundleContext& context) {
  const Any options = context.GetProperty(Constants::LIBRARY_LOAD_OPTIONS);
  // The pointer form of any_cast gives null for an absent or non-int property instead of throwing,
  // which leads to the default flags.
  if (const int* flags = any_cast<int>(&options)) {
    return *flags;
  }
  return RTLD_LAZY | RTLD_LOCAL;
}

std::string LastDlError() {
  // dlerror() clears the error it returns, so it is called once and the result kept.
  const char* text = dlerror();
  return text != nullptr ? text : "none";
}
}  // namespace

void* BundleLibraries::Open(const Bundle& bundle) {
  const std::string location = bundle.GetLocation();
  {
    std::lock_guard<std::mutex> hold(mutex);
    auto it = libraries.find(location);
    if (it != libraries.end()) {
      return it->second.handle;
    }
  }
  // Outside the lock: opening runs the library's static initialisers.
  const BundleContext context = bundle.GetBundleContext();
  void* handle = dlopen(location.c_str(), LoadOptions(context));
  if (handle == nullptr) {
    throw std::runtime_error("Unable to load bundle library " + location + ": " + LastDlError());
  }
  std::lock_guard<std::mutex> hold(mutex);
  auto& library = libraries[location];
  if (library.handle == nullptr) {
    library.handle = handle;
  }
  // A second opener's handle is the same library; it stays open like the first.
  return library.handle;
}

void* BundleLibraries::Symbol(const Bundle& bundle, const std::string& symbol, std::string& error) {
  void* handle = Open(bundle);
  const long id = bundle.GetBundleId();
  const BundleContext context = bundle.GetBundleContext();
  const void* current = BundleContextHandle(context);
  bool handOver = false;
  {
    std::lock_guard<std::mutex> hold(mutex);
    auto& library = libraries[bundle.GetLocation()];
    // A fresh entry holds id -1 and a null context, so the first call for a bundle hands its
    // context over; after that, a change in either value does so again.
    if (library.contextOf != id || library.context != current) {
      library.contextOf = id;
      library.context = current;
      handOver = true;
    }
  }
  if (handOver) {
    const std::string setterName = "_us_set_bundle_context_instance_" + bundle.GetSymbolicName();
    dlerror();
    if (void* setter = dlsym(handle, setterName.c_str())) {
      SetBundleContextHandle(setter, context);
    }
  }
  // Discards any error left by the setter lookup, so that the text reported below belongs to this
  // dlsym call.
  dlerror();
  void* address = dlsym(handle, symbol.c_str());
  error = address == nullptr ? LastDlError() : std::string();
  return address;
}

}  // namespace cppmicroservices::scrimpl
