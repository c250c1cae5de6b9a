#include "BundleArchive.h"

#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>

#include "ElfImage.h"
#include "ManifestParser.h"
#include "ZipReader.h"

namespace cppmicroservices::detail {

namespace {
std::runtime_error NoArchive(const std::string& location) {
  return std::runtime_error("Could not init zip archive for bundle at " + location);
}

// The archive in the section the linker embeds first; failing that the one at the end of the
// file, which covers an archive appended to the library and a plain ZIP file. `section` keeps
// the section's view alive for the reader. An ELF file is a library to be loaded later: one the
// loader could not map whole is refused here (ElfError), whatever archive it carries.
std::optional<ZipReader> OpenArchive(const ByteSource& file, std::optional<SubSource>& section) {
  if (ElfImage::HasElfMagic(file)) {
    if (auto range = ElfImage::Read(file, ElfImage::Parts::Layout).Section(".us_resources")) {
      section.emplace(file, range->offset, range->size);
      if (auto zip = ZipReader::Open(*section)) {
        return zip;
      }
    }
  }
  return ZipReader::Open(file);
}

// The thread's buffer for a manifest's text, lent for one manifest at a time: manifests are a
// kilobyte or more, the size whose allocation makes the C library consolidate its small free
// blocks first (see ScratchBuffer). One past ScratchBuffer::kMaxPooled is not kept.
struct ManifestText {
  ManifestText() { bytes.swap(Spare()); }
  ManifestText(const ManifestText&) = delete;
  ManifestText& operator=(const ManifestText&) = delete;
  ~ManifestText() {
    if (bytes.capacity() <= ScratchBuffer::kMaxPooled) {
      bytes.swap(Spare());
    }
  }
  static std::string& Spare() {
    thread_local std::string spare;
    return spare;
  }
  std::string bytes;
};

// Two entries of one name leave it to the reader which one counts (this one would take the first,
// an unzip tool the last), so what is checked and what is installed could differ.
const ZipReader::Entry* FirstDuplicate(const ZipReader& zip) {
  std::set<std::string_view> names;
  for (const auto& entry : zip.Entries()) {
    if (!names.insert(entry.name).second) {
      return &entry;
    }
  }
  return nullptr;
}

void RefuseDuplicates(const ZipReader& zip, const std::string& location) {
  if (const ZipReader::Entry* twice = FirstDuplicate(zip)) {
    throw std::runtime_error("Invalid zip archive layout for bundle at " + location +
                             ": it holds two entries named " + twice->name);
  }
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
  bool exists = false;
  const auto file = FileSource::Open(location, exists);
  if (!file) {
    if (!exists) {
      throw std::runtime_error(location + " does not exist");
    }
    throw NoArchive(location);
  }
  return ReadBundleArchivesFrom(location, *file);
}

std::vector<BundleArchive> ReadBundleArchivesFromBytes(const std::string& location,
                                                       const std::string& bytes) {
  const MemorySource file(
      ByteView(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  return ReadBundleArchivesFrom(location, file);
}

std::vector<BundleArchive> ReadBundleArchivesFrom(const std::string& location,
                                                  const ByteSource& file) {
  std::optional<SubSource> section;
  std::optional<ZipReader> zip;
  try {
    zip = OpenArchive(file, section);
  } catch (const ElfError& e) {
    throw std::runtime_error(location + " cannot be loaded safely: " + e.what());
  }
  if (!zip) {
    throw NoArchive(location);
  }
  RefuseDuplicates(*zip, location);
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
      ManifestText text;
      if (!zip->Extract(*entry, text.bytes, error)) {
        throw ManifestParseError(prefix + error);
      }
      try {
        archive.manifest = ParseManifest(text.bytes);
      } catch (const std::exception& e) {
        throw ManifestParseError(prefix + e.what());
      }
    }
    archives.push_back(std::move(archive));
  }
  return archives;
}

std::optional<std::string> DuplicateEntryIn(const std::string& location) {
  bool exists = false;
  const auto file = FileSource::Open(location, exists);
  if (!file) {
    return std::nullopt;
  }
  std::optional<SubSource> section;
  std::optional<ZipReader> zip;
  try {
    zip = OpenArchive(*file, section);
  } catch (const ElfError&) {
    return std::nullopt;  // not this function's to say
  }
  const ZipReader::Entry* twice = zip ? FirstDuplicate(*zip) : nullptr;
  return twice ? std::optional<std::string>(twice->name) : std::nullopt;
}

}  // namespace cppmicroservices::detail
