#include "ElfSection.h"

#include <cstring>

namespace cppmicroservices::detail {

namespace {
// ELF64 header and section header field offsets (System V gABI).
constexpr std::uint64_t kEhShoff = 0x28;
constexpr std::uint64_t kEhShentsize = 0x3A;
constexpr std::uint64_t kEhShnum = 0x3C;
constexpr std::uint64_t kEhShstrndx = 0x3E;
constexpr std::uint64_t kEhSize = 0x40;
constexpr std::uint64_t kShName = 0x00;
constexpr std::uint64_t kShType = 0x04;
constexpr std::uint64_t kShOffset = 0x18;
constexpr std::uint64_t kShSize = 0x20;
constexpr std::uint64_t kShMinEntSize = 0x40;
constexpr std::uint32_t kShtNobits = 8;
constexpr std::uint16_t kShnXindex = 0xFFFF;
constexpr std::uint64_t kMaxSections = 1u << 20;

struct Section {
  std::uint32_t name = 0;
  std::uint32_t type = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

std::optional<Section> ReadSection(ByteView image, std::uint64_t shoff, std::uint64_t entsize,
                                   std::uint64_t index) {
  const std::uint64_t at = shoff + index * entsize;  // bounded by the caller's table check
  auto name = image.U32(at + kShName);
  auto type = image.U32(at + kShType);
  auto offset = image.U64(at + kShOffset);
  auto size = image.U64(at + kShSize);
  if (!name || !type || !offset || !size) {
    return std::nullopt;
  }
  return Section{*name, *type, *offset, *size};
}
}  // namespace

std::optional<ByteView> FindElfSection(ByteView image, const std::string& name) {
  static const unsigned char kIdent[] = {0x7F, 'E', 'L', 'F', 2 /*64-bit*/, 1 /*little endian*/};
  if (image.size() < kEhSize || std::memcmp(image.data(), kIdent, sizeof(kIdent)) != 0) {
    return std::nullopt;
  }
  const std::uint64_t shoff = *image.U64(kEhShoff);
  const std::uint64_t entsize = *image.U16(kEhShentsize);
  std::uint64_t shnum = *image.U16(kEhShnum);
  std::uint64_t shstrndx = *image.U16(kEhShstrndx);
  if (shoff == 0 || entsize < kShMinEntSize) {
    return std::nullopt;
  }
  // Large section counts live in section 0 (extended numbering).
  if (shnum == 0 || shstrndx == kShnXindex) {
    auto first = ReadSection(image, shoff, entsize, 0);
    if (!first) {
      return std::nullopt;
    }
    if (shnum == 0) {
      shnum = first->size;
    }
    if (shstrndx == kShnXindex) {
      auto link = image.U32(shoff + 0x28);
      if (!link) {
        return std::nullopt;
      }
      shstrndx = *link;
    }
  }
  if (shnum == 0 || shnum > kMaxSections || shstrndx >= shnum ||
      !image.Contains(shoff, shnum * entsize)) {
    return std::nullopt;
  }
  auto strtab = ReadSection(image, shoff, entsize, shstrndx);
  if (!strtab || strtab->type == kShtNobits) {
    return std::nullopt;
  }
  auto names = image.Slice(strtab->offset, strtab->size);
  if (!names) {
    return std::nullopt;
  }
  for (std::uint64_t i = 0; i < shnum; ++i) {
    auto section = ReadSection(image, shoff, entsize, i);
    if (!section || section->name >= names->size()) {
      continue;
    }
    const char* start = reinterpret_cast<const char*>(names->data()) + section->name;
    const std::size_t room = names->size() - section->name;
    const void* nul = std::memchr(start, '\0', room);
    if (nul == nullptr) {
      continue;
    }
    const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(nul) - start);
    if (length != name.size() || std::memcmp(start, name.data(), length) != 0) {
      continue;
    }
    if (section->type == kShtNobits) {
      return std::nullopt;
    }
    return image.Slice(section->offset, section->size);
  }
  return std::nullopt;
}

}  // namespace cppmicroservices::detail
