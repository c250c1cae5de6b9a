#pragma once

// Locates a named section in a 64-bit little-endian ELF file.
// Only the file header, the section header table and the section-name table are read, in small
// bounded pieces; all offsets are checked against the file, so a malformed file yields nullopt
// rather than a crash. Stateless and thread-safe; throws nothing but std::bad_alloc.

#include <cstdint>
#include <optional>
#include <string>

#include "ByteSource.h"

namespace cppmicroservices::detail {

struct FileRange {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// Where the contents of section `name` lie in `image`, or nullopt when the image is not a
// readable ELF64 file, has no such section, or the section has no bytes in the file.
std::optional<FileRange> FindElfSection(const ByteSource& image, const std::string& name);

}  // namespace cppmicroservices::detail
