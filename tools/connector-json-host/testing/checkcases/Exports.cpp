// The exports of every library of the check cases: the bundle context setter of the symbolic
// name the library was built with, and the factory pairs of check::Good and check::Other. Each
// case's manifest then agrees with them or not. No framework header is needed: the checker
// reads names, it never calls them.
#define QZ_EXPORT extern "C" __attribute__((visibility("default")))
#define QZ_CONCAT2(a, b) a##b
#define QZ_CONCAT(a, b) QZ_CONCAT2(a, b)

QZ_EXPORT void QZ_CONCAT(_us_set_bundle_context_instance_, US_BUNDLE_NAME)(void*) {}
QZ_EXPORT void* NewInstance_check_Good() {
  return nullptr;
}
QZ_EXPORT void DeleteInstance_check_Good(void*) {}
QZ_EXPORT void* NewInstance_check_Other() {
  return nullptr;
}
QZ_EXPORT void DeleteInstance_check_Other(void*) {}
