#pragma once

// Builds a ZIP archive in memory, byte for byte the same for the same input.
//
// Entries keep the order in which they are added. Every entry carries the same fixed MS-DOS time
// stamp (1980-01-01 00:00), no extra fields, no comment and no data descriptor; the archive has
// no comment. Files are deflated with zlib (method 8), folders are stored (method 0) with the
// MS-DOS directory bit in their external attributes. Not thread-safe.
// AddFile/AddDirectory throw std::invalid_argument for a name or content that ZIP cannot hold
// (no ZIP64), and std::runtime_error if zlib fails.

#include <cstdint>
#include <string>
#include <vector>

namespace qz::zipbundle {

class ZipWriter final {
 public:
  void AddFile(const std::string& name, const std::string& content);
  // `name` must end with '/'.
  void AddDirectory(const std::string& name);
  // The finished archive: local entries, central directory, end record.
  std::string Finish() const;

 private:
  struct Entry {
    std::string name;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t uncompressedSize = 0;
    std::uint32_t externalAttributes = 0;
    std::uint32_t localHeaderOffset = 0;
  };

  void Append(Entry entry, const std::string& data);

  std::string body_;  // local headers and data so far
  std::vector<Entry> entries_;
};

}  // namespace qz::zipbundle
