// Arbitrary bytes as a bundle library file on disk: the ELF section, the appended or whole-file
// ZIP archive and the manifests inside it. The same bytes are also packed, as the manifest of one
// bundle folder, into a well-formed archive, so that the manifest reader and the installer's
// checks see arbitrary text past the archive's checksums.
//
// Reading the archives either yields bundles or fails with std::runtime_error whose text names
// the file. Installing the file on a real framework either installs bundles, which are then
// uninstalled again, or fails with a std::exception carrying a text. LeakSanitizer checks that
// nothing of a failed read stays behind.
#include <BundleArchive.h>
#include <ZipWriter.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include <cppmicroservices/Bundle.h>
#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/Framework.h>

#include "StartedFramework.h"

namespace {

[[noreturn]] void fail(const char* what, const char* detail = "") {
  std::fprintf(stderr, "fuzz_bundle_archive: %s %s\n", what, detail);
  std::abort();
}

cppmicroservices::Framework& framework() {
  return qz::fuzz::startedFramework();
}

// One file per process, rewritten for every input; removed at exit.
class ScratchFile {
 public:
  ScratchFile() {
    const char* dir = std::getenv("TMPDIR");
    path = std::string(dir != nullptr && dir[0] != '\0' ? dir : "/tmp") + "/qz_fuzz_bundle_XXXXXX";
    fd = mkstemp(path.data());
    if (fd < 0) {
      fail("cannot create a scratch file under", path.c_str());
    }
  }
  ~ScratchFile() {
    close(fd);
    unlink(path.c_str());
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const std::string& write(const std::string& bytes) {
    return write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }

  const std::string& write(const std::uint8_t* data, std::size_t size) {
    if (ftruncate(fd, 0) != 0) {
      fail("cannot truncate", path.c_str());
    }
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
      if (n <= 0) {
        fail("cannot write", path.c_str());
      }
      done += static_cast<std::size_t>(n);
    }
    return path;
  }

 private:
  std::string path;
  int fd = -1;
};

ScratchFile& scratch() {
  static ScratchFile file;
  return file;
}

// `folder`: the one bundle folder the file is known to hold, or empty when nothing is known.
void readArchives(const std::string& path, const std::string& folder = std::string()) {
  try {
    const auto archives = cppmicroservices::detail::ReadBundleArchives(path);
    for (const auto& archive : archives) {
      if (archive.directory.empty()) {
        fail("a bundle folder without a name");
      }
    }
    if (!folder.empty() && (archives.size() != 1 || archives.front().directory != folder)) {
      fail("a well-formed archive read as other bundle folders than it holds");
    }
  } catch (const std::runtime_error& e) {
    if (std::string(e.what()).find(path) == std::string::npos) {
      fail("a read failure that does not name the file:", e.what());
    }
  } catch (const std::exception& e) {
    fail("a read failure that is not std::runtime_error:", e.what());
  } catch (...) {
    fail("a read failure that is not a std::exception");
  }
}

void install(const std::string& path) {
  std::vector<cppmicroservices::Bundle> bundles;
  try {
    bundles = framework().GetBundleContext().InstallBundles(path);
  } catch (const std::exception& e) {
    if (e.what()[0] == '\0') {
      fail("an install failure without a text");
    }
    return;
  } catch (...) {
    fail("an install failure that is not a std::exception");
  }
  for (auto& bundle : bundles) {
    bundle.Uninstall();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  framework();
  scratch();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = scratch().write(data, size);
  readArchives(path);
  install(path);

  qz::zipbundle::ZipWriter zip;
  zip.AddFile("fuzzed/manifest.json", std::string(reinterpret_cast<const char*>(data), size));
  zip.AddDirectory("fuzzed/");
  const std::string& packed = scratch().write(zip.Finish());
  readArchives(packed, "fuzzed");
  install(packed);
  return 0;
}
