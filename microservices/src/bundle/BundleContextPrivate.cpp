/*
 * CheckValid takes a strong reference before it reads the flag, so a successful call hands back a
 * record that stays alive for as long as the caller holds it.
 */
#include "BundleContextPrivate.h"

#include "cppmicroservices/IllegalStateException.h"

namespace cppmicroservices {

BundleContextPrivate::BundleContextPrivate(detail::CoreContext& c,
                                           const std::shared_ptr<BundlePrivate>& b)
    : core(c), bundle(b) {}

std::shared_ptr<BundlePrivate> BundleContextPrivate::CheckValid() const {
  std::shared_ptr<BundlePrivate> b = bundle.lock();
  if (!b || !valid.load()) {
    throw IllegalStateException("The bundle context is no longer valid");
  }
  return b;
}

}  // namespace cppmicroservices
