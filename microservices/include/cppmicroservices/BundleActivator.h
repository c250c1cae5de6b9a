#pragma once
// The entry point of a bundle with "bundle.activator": true. The framework calls Start when
// the bundle starts and Stop when it stops, with the bundle's context; an exception from Start
// makes the start fail. Export it with CPPMICROSERVICES_EXPORT_BUNDLE_ACTIVATOR(Type) in a
// library compiled with US_BUNDLE_NAME set to the bundle's symbolic name.

#include "cppmicroservices/BundleContext.h"
#include "cppmicroservices/GlobalConfig.h"

namespace cppmicroservices {

struct BundleActivator {
  virtual ~BundleActivator() = default;
  virtual void Start(BundleContext context) = 0;
  virtual void Stop(BundleContext context) = 0;
};

}  // namespace cppmicroservices

#define CPPMICROSERVICES_EXPORT_BUNDLE_ACTIVATOR(_activator_type)                       \
  extern "C" US_ABI_EXPORT cppmicroservices::BundleActivator* US_CREATE_ACTIVATOR_FUNC( \
      US_BUNDLE_NAME)() {                                                               \
    return new _activator_type();                                                       \
  }                                                                                     \
  extern "C" US_ABI_EXPORT void US_DESTROY_ACTIVATOR_FUNC(US_BUNDLE_NAME)(              \
      cppmicroservices::BundleActivator * activator) {                                  \
    delete activator;                                                                   \
  }
