// A bundle whose library cannot be loaded: it needs libqz_host_test_absent.so, which the dynamic
// loader cannot find, as an installed Declarative Services runtime cannot find its own
// dependencies without help.
#include <cppmicroservices/BundleInitialization.h>

extern "C" int qz_host_test_absent();

extern "C" __attribute__((visibility("default"))) int qz_host_test_needs_absent() {
  return qz_host_test_absent();
}

CPPMICROSERVICES_INITIALIZE_BUNDLE
