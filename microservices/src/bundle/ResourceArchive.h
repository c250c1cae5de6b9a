#pragma once
// The listing of one bundle's folder in its library's resource archive, read once when the
// bundle's resources are first asked for. The bytes of a file are read from the library when
// asked for, so nothing stays open. Immutable; thread-safe.

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace cppmicroservices::detail {

class ResourceArchive {
 public:
  struct Entry {
    std::string path;  // from the bundle's folder, no leading or trailing '/'; "" the folder
    bool dir = false;
    std::uint32_t size = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t crc32 = 0;
    std::time_t modified = 0;
    std::string zipName;  // "" for a folder the archive has no entry of its own for
  };

  // The listing of `directory`'s entries in the library at `location`; null when the library
  // has no archive or the archive no such folder.
  static std::shared_ptr<const ResourceArchive> Read(const std::string& location,
                                                     const std::string& directory);

  // Sorted by path, every folder on a file's path included, the bundle's folder as "".
  const std::map<std::string, Entry>& Entries() const { return entries; }
  // The file's bytes; false when they cannot be read (the library changed since).
  bool Data(const Entry& entry, std::string& out) const;

 private:
  std::string location;
  std::map<std::string, Entry> entries;
};

}  // namespace cppmicroservices::detail

namespace cppmicroservices {

// What a BundleResource refers to: one entry of a listing, which it keeps alive.
class BundleResourcePrivate {
 public:
  BundleResourcePrivate(std::shared_ptr<const detail::ResourceArchive> a,
                        const detail::ResourceArchive::Entry& e)
      : archive(std::move(a)), entry(e) {}
  const std::shared_ptr<const detail::ResourceArchive> archive;
  const detail::ResourceArchive::Entry& entry;  // one of archive's
};

}  // namespace cppmicroservices
