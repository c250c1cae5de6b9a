#pragma once

// Reading the resource archive that a bundle's shared library carries.
//
// A bundle library carries a ZIP archive in its ELF section ".us_resources", or appended to the
// file, or is itself a ZIP. Every top-level folder of the archive is one bundle, described by the
// folder's "manifest.json". ReadBundleArchives returns one entry per such folder, in archive order.
//
// Only the ELF headers, the resource section or the archive's end records and directory, and the
// manifests are read, in bounded pieces: the cost does not grow with the size of the library.
// All reading is bounds-checked: a corrupt or truncated file gives an exception, never a crash.
// Safe from any thread: what is kept from one call to the next (read buffers, the inflater) is the
// calling thread's own. Throws std::runtime_error with these texts:
//   "<location> does not exist"
//   "Could not init zip archive for bundle at <location>"
//   "Invalid zip archive layout for bundle at <location>"
//   "Invalid zip archive layout for bundle at <location>: it holds two entries named <name>"
//   "<location> cannot be loaded safely: <reason>" for an ELF file the loader could not map
//   whole (ElfImage.h), whatever archive it holds,
// and ManifestParseError, a std::runtime_error, with
//   "Parsing of manifest.json for bundle <dir> at <location> failed: <reason>"
// A folder without "manifest.json" yields an empty manifest; the installer decides what that means.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ByteSource.h"
#include "cppmicroservices/AnyMap.h"

namespace cppmicroservices::detail {

// A manifest that cannot be read or parsed. The installer names the location it failed to install
// in front of this text but passes the other errors on as they are, so it needs to tell them apart
// by type.
class ManifestParseError final : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct BundleArchive {
  std::string directory;  // top-level folder name, without the trailing '/'
  cppmicroservices::AnyMap manifest;
};

std::vector<BundleArchive> ReadBundleArchives(const std::string& location);

// The same for bytes already in memory (`location` only names them in errors); for fuzzing.
std::vector<BundleArchive> ReadBundleArchivesFromBytes(const std::string& location,
                                                       const std::string& bytes);

// The same for any source of bytes.
std::vector<BundleArchive> ReadBundleArchivesFrom(const std::string& location,
                                                  const ByteSource& file);

// The name of an entry that the archive of the library at `location` holds twice, which
// ReadBundleArchives refuses; nullopt when there is none or no archive to read. Reads only the
// archive's directory: for a host whose framework reads archives with a reader of its own.
std::optional<std::string> DuplicateEntryIn(const std::string& location);

}  // namespace cppmicroservices::detail
