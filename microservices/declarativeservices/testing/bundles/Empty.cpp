// A bundle library with nothing but its manifest; the manifests are the test.
extern "C" __attribute__((visibility("default"))) int ds_test_empty_bundle() {
  return 0;
}
