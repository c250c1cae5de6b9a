/*
 * Turns a BundleContext into the raw pointer of its private record, either to compare it or to
 * pass it to a library's setter.
 */
#include "BundleContextHandle.h"

#include <cstring>
#include <memory>

namespace cppmicroservices::scrimpl {

namespace {
BundleContextPrivate* PrivateOf(const BundleContext& context) {
  return context ? GetPrivate(context).get() : nullptr;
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
  // Copies the address bits, because casting void* to a function pointer is only conditionally
  // supported in C++.
  std::memcpy(&function, &setter, sizeof(function));
  try {
    function(PrivateOf(context));
  } catch (...) {
  }
}

}  // namespace cppmicroservices::scrimpl
