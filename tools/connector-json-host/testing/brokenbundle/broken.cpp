// The entry points of a one-component bundle, with the factory pair renamed from
// broken::Greeter to broken::Greeting as a refactoring would leave it; the manifest still says
// broken::Greeter. Nothing here is called: the build's bundle check must stop it first.
#define QZ_EXPORT extern "C" __attribute__((visibility("default")))

QZ_EXPORT void _us_set_bundle_context_instance_broken_example(void*) {}
QZ_EXPORT void* NewInstance_broken_Greeting() {
  return nullptr;
}
QZ_EXPORT void DeleteInstance_broken_Greeting(void*) {}
