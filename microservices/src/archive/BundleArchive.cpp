#include "BundleArchive.h"

#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <set>
#include <stdexcept>

#include "ElfSection.h"
#include "ManifestParser.h"
#include "ZipReader.h"

namespace cppmicroservices::detail {

namespace {
// Bundle libraries are small; anything bigger is refused before it is read into memory.
constexpr std::uint64_t kMaxFileSize = std::uint64_t{1} << 31;

std::runtime_error NoArchive(const std::string& location) {
  return std::runtime_error("Could not init zip archive for bundle at " + location);
}

std::string ReadFile(const std::string& location) {
  struct stat info {};
  if (location.empty() || ::stat(location.c_str(), &info) != 0) {
    throw std::runtime_error(location + " does not exist");
  }
  if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > kMaxFileSize) {
    throw NoArchive(location);
  }
  std::ifstream in(location, std::ios::binary);
  if (!in) {
    throw NoArchive(location);
  }
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// The section the linker embeds first; failing that the file itself, which covers an archive
// appended to the library and a plain ZIP file.
std::optional<ZipReader> OpenArchive(ByteView file) {
  if (auto section = FindElfSection(file, ".us_resources")) {
    if (auto zip = ZipReader::Open(*section)) {
      return zip;
    }
  }
  return ZipReader::Open(file);
}

std::vector<std::string> TopLevelDirectories(const ZipReader& zip) {
  std::vector<std::string> ordered;
  std::set<std::string> seen;
  for (const auto& entry : zip.Entries()) {
    const auto slash = entry.name.find('/');
    if (slash == std::string::npos || slash == 0) {
      continue;
    }
    std::string directory = entry.name.substr(0, slash);
    if (seen.insert(directory).second) {
      ordered.push_back(std::move(directory));
    }
  }
  return ordered;
}
}  // namespace

std::vector<BundleArchive> ReadBundleArchives(const std::string& location) {
  return ReadBundleArchivesFromBytes(location, ReadFile(location));
}

std::vector<BundleArchive> ReadBundleArchivesFromBytes(const std::string& location,
                                                       const std::string& bytes) {
  const ByteView file(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  const auto zip = OpenArchive(file);
  if (!zip) {
    throw NoArchive(location);
  }
  const auto directories = TopLevelDirectories(*zip);
  if (directories.empty()) {
    throw std::runtime_error("Invalid zip archive layout for bundle at " + location);
  }
  std::vector<BundleArchive> archives;
  for (const auto& directory : directories) {
    BundleArchive archive{directory, AnyMap(any_map::UNORDERED_MAP_CASEINSENSITIVE_KEYS)};
    if (const auto* entry = zip->Find(directory + "/manifest.json")) {
      const std::string prefix =
          "Parsing of manifest.json for bundle " + directory + " at " + location + " failed: ";
      std::string error;
      const auto text = zip->Extract(*entry, error);
      if (!text) {
        throw std::runtime_error(prefix + error);
      }
      try {
        archive.manifest = ParseManifest(*text);
      } catch (const std::exception& e) {
        throw std::runtime_error(prefix + e.what());
      }
    }
    archives.push_back(std::move(archive));
  }
  return archives;
}

}  // namespace cppmicroservices::detail
