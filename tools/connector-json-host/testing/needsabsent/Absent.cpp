// A library that is linked at build time and absent at run time: nothing on the run path of the
// library that needs it leads to its folder.
extern "C" __attribute__((visibility("default"))) int qz_host_test_absent() {
  return 7;
}
