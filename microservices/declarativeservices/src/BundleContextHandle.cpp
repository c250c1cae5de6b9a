#include "BundleContextHandle.h"

#include <cstring>
#include <memory>

namespace cppmicroservices {
class BundleContextPrivate;
// Exported by the framework for runtimes that hand contexts to bundle libraries.
US_Framework_EXPORT std::shared_ptr<BundleContextPrivate> GetPrivate(BundleContext const& context);
}  // namespace cppmicroservices

namespace cppmicroservices::scrimpl {

const void* BundleContextHandle(const BundleContext& context) noexcept {
  try {
    return context ? GetPrivate(context).get() : nullptr;
  } catch (...) {
    return nullptr;
  }
}

void SetBundleContextHandle(void* setter, const BundleContext& context) noexcept {
  using Setter = void (*)(BundleContextPrivate*);
  Setter function = nullptr;
  static_assert(sizeof(function) == sizeof(setter), "function and object pointers differ");
  std::memcpy(&function, &setter, sizeof(function));
  try {
    function(context ? GetPrivate(context).get() : nullptr);
  } catch (...) {
  }
}

}  // namespace cppmicroservices::scrimpl
