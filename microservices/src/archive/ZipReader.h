#pragma once

// Reads the central directory of a ZIP archive and extracts single entries.
//
// The archive may be preceded by other bytes (a ZIP appended to a shared library): entry offsets
// are taken relative to where the central directory says the archive starts. Only the end
// records (the last 64 KiB), the central directory (at most kMaxDirectorySize) and the entries
// extracted are read, never the bytes before the archive. Every offset, size and count is
// checked against the source, extraction is capped at kMaxEntrySize, inflates through a small
// buffer and is verified by CRC-32, so corrupt or hostile input gives an error, never a crash or
// an unbounded allocation. Supports stored and deflated entries; no ZIP64, no encryption, single
// disk only. Not thread-safe; the source must outlive the reader. Each thread inflates with one
// zlib stream of its own, reset for every entry, and reads through the thread's pooled buffers
// (ScratchBuffer). Throws nothing but std::bad_alloc.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ByteSource.h"

namespace cppmicroservices::detail {

class ZipReader final {
 public:
  static constexpr std::uint32_t kMaxEntrySize = 64u << 20;
  // 65,535 entries with names of a few hundred bytes; a bundle's archive holds a handful.
  static constexpr std::uint32_t kMaxDirectorySize = 16u << 20;

  struct Entry {
    std::string name;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::uint32_t crc32 = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t uncompressedSize = 0;
    std::uint32_t localHeaderOffset = 0;
    std::uint32_t externalAttributes = 0;
  };

  // Parses the central directory; nullopt when `bytes` holds no readable ZIP archive.
  static std::optional<ZipReader> Open(const ByteSource& bytes);

  const std::vector<Entry>& Entries() const { return entries; }

  // The entry called `name`, or nullptr.
  const Entry* Find(const std::string& name) const;

  // The uncompressed bytes of `entry`; on failure nullopt and `error` says why.
  std::optional<std::string> Extract(const Entry& entry, std::string& error) const;
  // The same into `out`, whose storage is reused; false on failure (`out` is then unspecified).
  bool Extract(const Entry& entry, std::string& out, std::string& error) const;

 private:
  ZipReader(const ByteSource& source, std::uint64_t start) : bytes(&source), base(start) {}

  bool Inflate(std::uint64_t offset, const Entry& entry, std::string& out) const;

  const ByteSource* bytes;
  std::uint64_t base = 0;  // offset of the archive's first byte within `bytes`
  std::vector<Entry> entries;
};

}  // namespace cppmicroservices::detail
