#pragma once
// CPPMICROSERVICES_INITIALIZE_BUNDLE defines the two entry points through which the framework
// hands a bundle library its context: the exported setter
// _us_set_bundle_context_instance_<US_BUNDLE_NAME> and the library-internal getter used by
// GetBundleContext(). The pointer is opaque and kept in an atomic.

#ifndef US_BUNDLE_NAME
#error Missing US_BUNDLE_NAME preprocessor define
#endif

#include <atomic>

#include "cppmicroservices/GlobalConfig.h"

namespace cppmicroservices {
class BundleContextPrivate;
}

#define CPPMICROSERVICES_INITIALIZE_BUNDLE                                                  \
  std::atomic<cppmicroservices::BundleContextPrivate*> US_CTX_INS(US_BUNDLE_NAME){nullptr}; \
  extern "C" cppmicroservices::BundleContextPrivate* US_GET_CTX_FUNC(US_BUNDLE_NAME)() {    \
    return US_CTX_INS(US_BUNDLE_NAME).load();                                               \
  }                                                                                         \
  extern "C" US_ABI_EXPORT void US_SET_CTX_FUNC(US_BUNDLE_NAME)(                            \
      cppmicroservices::BundleContextPrivate * ctx) {                                       \
    US_CTX_INS(US_BUNDLE_NAME).store(ctx);                                                  \
  }
