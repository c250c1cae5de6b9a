#include "BundleContextHandle.h"

#include <cstring>
#include <memory>

namespace cppmicroservices {
class BundleContextPrivate;
// Exported by the framework for runtimes that hand contexts to bundle libraries. Weak, so that
// the runtime still loads against a framework without it; bundles then get a null context.
US_Framework_EXPORT std::shared_ptr<BundleContextPrivate> GetPrivate(BundleContext const& context)
    __attribute__((weak));
}  // namespace cppmicroservices

namespace cppmicroservices::scrimpl {

namespace {
BundleContextPrivate* PrivateOf(const BundleContext& context) {
  if (&GetPrivate == nullptr || !context) {
    return nullptr;
  }
  return GetPrivate(context).get();
}
}  // namespace

const void* BundleContextHandle(const BundleContext& context) noexcept {
  try {
    return PrivateOf(context);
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
    function(PrivateOf(context));
  } catch (...) {
  }
}

}  // namespace cppmicroservices::scrimpl
