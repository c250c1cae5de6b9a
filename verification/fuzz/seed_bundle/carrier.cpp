// Gives the seed library one symbol; what matters is the archive embedded in it.
extern "C" __attribute__((visibility("default"))) int qz_fuzz_seed_carrier() {
  return 1;
}
