#pragma once
// GetBundleContext() inside a bundle library: the context the framework handed the library
// through its CPPMICROSERVICES_INITIALIZE_BUNDLE setter, or an invalid context.

#ifndef US_BUNDLE_NAME
#error Missing US_BUNDLE_NAME preprocessor define
#endif

#include "cppmicroservices/BundleContext.h"
#include "cppmicroservices/BundleInitialization.h"

namespace cppmicroservices {
class BundleContextPrivate;
}

extern "C" cppmicroservices::BundleContextPrivate* US_GET_CTX_FUNC(US_BUNDLE_NAME)();

namespace cppmicroservices {

static inline BundleContext GetBundleContext() {
  return detail::MakeBundleContext(US_GET_CTX_FUNC(US_BUNDLE_NAME)());
}

}  // namespace cppmicroservices
