#pragma once

// Locates a named section in a 64-bit little-endian ELF image held in memory.
// Only headers and the section-name table are read; all offsets are checked against the image,
// so a malformed file yields nullopt rather than a crash. Stateless and thread-safe.

#include <optional>
#include <string>

#include "ByteView.h"

namespace cppmicroservices::detail {

// The contents of section `name`, or nullopt when the image is not a readable ELF64 file, has no
// such section, or the section has no bytes in the file.
std::optional<ByteView> FindElfSection(ByteView image, const std::string& name);

}  // namespace cppmicroservices::detail
