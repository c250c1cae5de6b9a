// A plug-in library made from the fuzzer's bytes (16 control bytes, then a ZIP archive), installed
// and started on the project's framework as the host does it: the file is a real bundle library
// (the seed, whose own resource section is renamed away) with the fuzzed archive appended, some of
// its headers changed and the whole perhaps cut short, written to a scratch folder. A bundle whose
// manifest asks for an activator makes the framework check the file again and map it.
//
// Only what the dynamic loader does not trust the file for is changed: the section headers (the
// loader ignores them), the file's length, and program headers made to point past the end of the
// file, which must be refused before mapping. Every input installs or fails with a text, every
// start works or fails with a text, never a crash (a library mapped past its end faults with
// SIGBUS); a file whose segments do not lie inside it is never installed.
#include <elf.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <cppmicroservices/Bundle.h>
#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/Framework.h>
#include <fuzzer/FuzzedDataProvider.h>

#include "StartedFramework.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz_bundle_install: %s %s\n", what, detail.c_str());
  std::abort();
}

// The seed library with its ".us_resources" section renamed, so that the reader takes the archive
// appended to it; and where its last segment ends.
struct Seed {
  std::string bytes;
  std::uint64_t segmentsEnd = 0;
  std::vector<std::uint64_t> programHeaders;  // file offset of each
};

const Seed& seed() {
  static const Seed instance = [] {
    Seed s;
    std::ifstream in(QZ_FUZZ_SEED_LIBRARY, std::ios::binary);
    s.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const auto at = s.bytes.find(std::string(".us_resources") + '\0');
    if (s.bytes.size() < sizeof(Elf64_Ehdr) || at == std::string::npos) {
      fail("cannot read the seed library", QZ_FUZZ_SEED_LIBRARY);
    }
    s.bytes[at + 12] = 'z';
    Elf64_Ehdr header;
    std::memcpy(&header, s.bytes.data(), sizeof header);
    for (std::uint64_t i = 0; i < header.e_phnum; ++i) {
      const std::uint64_t offset = header.e_phoff + i * sizeof(Elf64_Phdr);
      Elf64_Phdr segment;
      std::memcpy(&segment, s.bytes.data() + offset, sizeof segment);
      s.programHeaders.push_back(offset);
      if (segment.p_filesz != 0) {
        s.segmentsEnd = std::max<std::uint64_t>(s.segmentsEnd, segment.p_offset + segment.p_filesz);
      }
    }
    return s;
  }();
  return instance;
}

// The scratch folder, made once and removed at exit; its libraries are replaced, never rewritten
// in place: a library mapped by an earlier input must keep its bytes.
struct ScratchFolder {
  ScratchFolder() {
    char pattern[] = "/tmp/qzfuzzinstall.XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      fail("cannot make a scratch folder", "");
    }
    path = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  std::string path;
};

const std::string& scratch() {
  static const ScratchFolder folder;
  return folder.path;
}

template <class T>
void put(std::string& bytes, std::uint64_t offset, T value) {
  if (offset + sizeof value <= bytes.size()) {
    std::memcpy(&bytes[offset], &value, sizeof value);
  }
}

std::string textOf(const std::exception& e) {
  const char* what = e.what();
  if (what == nullptr || what[0] == '\0') {
    fail("an exception without a text", "");
  }
  return what;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Seed& base = seed();
  // The first kControl bytes say what is done to the library, the rest is the archive: so that a
  // ZIP file after kControl zero bytes is a seed that changes nothing.
  constexpr std::size_t kControl = 16;
  const std::size_t control = std::min(size, kControl);
  FuzzedDataProvider in(data, control);
  std::string library = base.bytes;
  bool unmappable = false;
  const int changes = in.ConsumeIntegralInRange<int>(0, 4);
  for (int i = 0; i < changes; ++i) {
    switch (in.ConsumeIntegralInRange<int>(0, 6)) {
      case 0:
        put(library, offsetof(Elf64_Ehdr, e_shoff), in.ConsumeIntegral<std::uint64_t>());
        break;
      case 1:
        put(library, offsetof(Elf64_Ehdr, e_shnum), in.ConsumeIntegral<std::uint16_t>());
        break;
      case 2:
        put(library, offsetof(Elf64_Ehdr, e_shstrndx), in.ConsumeIntegral<std::uint16_t>());
        break;
      case 3:
        put(library, offsetof(Elf64_Ehdr, e_shentsize), in.ConsumeIntegral<std::uint16_t>());
        break;
      default: {
        // A segment, or the program header table, past the end of the file whatever is appended.
        const std::uint64_t beyond = (std::uint64_t{1} << 40) + in.ConsumeIntegral<std::uint32_t>();
        const std::size_t which =
            in.ConsumeIntegralInRange<std::size_t>(0, base.programHeaders.size());
        if (which == base.programHeaders.size()) {
          put(library, offsetof(Elf64_Ehdr, e_phoff), beyond);
        } else {
          Elf64_Phdr segment;
          std::memcpy(&segment, library.data() + base.programHeaders[which], sizeof segment);
          if (segment.p_filesz == 0) {
            break;  // the loader maps nothing of it from the file
          }
          const bool offset = in.ConsumeBool();
          put(library,
              base.programHeaders[which] +
                  (offset ? offsetof(Elf64_Phdr, p_offset) : offsetof(Elf64_Phdr, p_filesz)),
              beyond);
        }
        unmappable = true;
        break;
      }
    }
  }
  // Cut after the archive is appended: the bytes the segments cover are the library's or gone,
  // never the archive's (the loader trusts what lies inside the file).
  const bool cut = in.ConsumeBool();
  const std::size_t cutAt = in.ConsumeIntegral<std::size_t>();
  library.append(reinterpret_cast<const char*>(data) + control, size - control);
  if (cut) {
    library.resize(cutAt % (library.size() + 1));
  }
  unmappable = unmappable || library.size() < base.segmentsEnd;

  static unsigned long counter = 0;
  const std::string path = scratch() + "/libplugin.so";
  const std::string written = scratch() + "/next" + std::to_string(++counter);
  {
    std::ofstream out(written, std::ios::binary | std::ios::trunc);
    out << library;
  }
  if (std::rename(written.c_str(), path.c_str()) != 0) {
    fail("cannot place the library", path);
  }

  cppmicroservices::BundleContext context = qz::fuzz::startedFramework().GetBundleContext();
  std::vector<cppmicroservices::Bundle> bundles;
  try {
    bundles = context.InstallBundles(path);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    textOf(e);
  }
  if (unmappable && !bundles.empty()) {
    fail("a library the loader could not map whole was installed:", path);
  }
  for (cppmicroservices::Bundle& bundle : bundles) {
    try {
      bundle.Start();
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& e) {
      textOf(e);
    }
  }
  for (cppmicroservices::Bundle& bundle : bundles) {
    try {
      bundle.Uninstall();
    } catch (const std::exception& e) {
      textOf(e);
    }
  }
  return 0;
}
