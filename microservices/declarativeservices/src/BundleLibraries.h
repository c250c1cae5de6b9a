#pragma once

// Opens bundle libraries for the runtime: each location once (dlopen with the framework's
// library load options, RTLD_LAZY | RTLD_LOCAL by default), and hands each started bundle its
// bundle context through _us_set_bundle_context_instance_<symbolic name> when present.
// Libraries stay open for the life of the process: objects made by a component may outlive the
// runtime in their users' hands, and their code must stay mapped.
// Safe from any thread. Symbol() throws std::runtime_error when the library cannot be opened.

#include <mutex>
#include <string>
#include <unordered_map>

#include "cppmicroservices/Bundle.h"

namespace cppmicroservices::scrimpl {

class BundleLibraries final {
 public:
  BundleLibraries() = default;
  BundleLibraries(const BundleLibraries&) = delete;
  BundleLibraries& operator=(const BundleLibraries&) = delete;

  // The address of `symbol` in `bundle`'s library, nullptr if it has none; `error` then holds
  // dlerror()'s text or "none".
  void* Symbol(const cppmicroservices::Bundle& bundle, const std::string& symbol,
               std::string& error);

 private:
  struct Library {
    void* handle = nullptr;
    long contextOf = -1;            // bundle id whose context was last handed over
    const void* context = nullptr;  // and that context, compared only
  };

  void* Open(const cppmicroservices::Bundle& bundle);

  std::mutex mutex;  // guards libraries; dlopen itself is thread-safe
  std::unordered_map<std::string, Library> libraries;
};

}  // namespace cppmicroservices::scrimpl
