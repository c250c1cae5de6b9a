// An ordinary shared library with no bundle resources, for the plug-in folder tests.
extern "C" __attribute__((visibility("default"))) int qz_not_a_bundle() {
  return 42;
}
