// Arbitrary bytes as a library given to `connector-json-host check`: the shared ELF reader
// (sections, dynamic symbols, needed libraries) and the manifest checks behind it. Every input
// gives problems or none, each one line naming the input, and never a crash; the ELF reader
// alone either reads the image or fails with ElfError.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "BundleCheck.h"
#include "ElfImage.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz_bundle_check: %s %s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    const auto image = cppmicroservices::detail::ElfImage::Parse(bytes);
    for (const std::string& needed : image.Needed()) {
      if (needed.find('\0') != std::string::npos) {
        fail("a needed library name holds a NUL:", needed);
      }
    }
  } catch (const cppmicroservices::detail::ElfError& e) {
    if (std::string(e.what()).empty()) {
      fail("an ElfError without a text", "");
    }
  }
  // A framework soname that the input may or may not name, so that the comparison runs too.
  static const std::map<std::string, std::string> loaded{
      {"libCppMicroServices.so", "libCppMicroServices.so.3"}};
  for (const auto& problem : connector::host::check::checkBytes("input", bytes, loaded)) {
    const std::string line = connector::host::check::describe(problem);
    if (line.rfind("input: ", 0) != 0 || line.find('\n') != std::string::npos ||
        problem.text.empty()) {
      fail("a problem that is not one line naming the input:", line);
    }
  }
  return 0;
}
