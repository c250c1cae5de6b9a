// Gives the carrier library one symbol; its content is the embedded archive.
extern "C" __attribute__((visibility("default"))) int qz_archive_carrier() {
  return 1;
}
