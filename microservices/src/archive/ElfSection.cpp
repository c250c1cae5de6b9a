/*
 * Finds where a named section lies by walking an ELF64 section header table through a ByteSource.
 * FindElfSection checks the identification bytes, settles the section count and the index of the
 * name table, hands that table to NameTable, and then decodes headers batch by batch until a name
 * matches. The first section with the wanted name decides the result, even when its contents turn
 * out to be unusable.
 */
#include "ElfSection.h"

#include <algorithm>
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
constexpr std::uint64_t kShLink = 0x28;
constexpr std::uint64_t kShMinEntSize = 0x40;
constexpr std::uint32_t kShtNobits = 8;
constexpr std::uint16_t kShnXindex = 0xFFFF;
constexpr std::uint64_t kMaxSections = 1u << 20;
// What is read at once: the whole name table of any real library, a batch of section headers.
constexpr std::uint64_t kMaxPiece = 64u << 10;

struct Section {
  std::uint32_t name = 0;
  std::uint32_t type = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// Section `index`'s header out of a batch holding headers [first, first + count).
Section Decode(ByteView batch, std::uint64_t entsize, std::uint64_t index) {
  // The index counts from the start of the batch, not of the whole table: with 64-byte entries,
  // index 3 starts at byte 192.
  const std::uint64_t at = index * entsize;  // inside the batch: the caller read it whole
  return Section{*batch.U32(at + kShName), *batch.U32(at + kShType), *batch.U64(at + kShOffset),
                 *batch.U64(at + kShSize)};
}

std::optional<Section> ReadSection(const ByteSource& image, std::uint64_t shoff,
                                   std::uint64_t entsize, std::uint64_t index) {
  // Only the first 64 bytes of the entry are read, even if entsize is larger, so the header is
  // decoded as entry 0 of a batch of one.
  auto header = Chunk::Read(image, shoff + index * entsize, kShMinEntSize);
  if (!header) {
    return std::nullopt;
  }
  return Decode(header->View(), entsize, 0);
}

// Whether the NUL-terminated name at `at` in the name table is `name`.
class NameTable {
 public:
  NameTable(const ByteSource& source, Section section) : image(source), table(section) {
    // A table of up to 64 KiB is read once and kept. If it is larger, or that read fails, `whole`
    // stays empty and Matches reads the bytes for each candidate instead.
    if (table.size <= kMaxPiece) {
      whole = Chunk::Read(image, table.offset, table.size);
    }
  }

  bool Matches(std::uint64_t at, const std::string& name) const {
    // This must precede the subtraction below, which would wrap for an offset past the table.
    if (at >= table.size) {
      return false;
    }
    const std::uint64_t room = table.size - at;
    // Counting the NUL makes the comparison exact: "foo" is compared as four bytes, so it does not
    // match the start of "foobar".
    const std::uint64_t wanted = name.size() + 1;
    if (room < wanted) {
      return false;  // no room for the name and its NUL
    }
    const unsigned char* text = nullptr;
    std::optional<Chunk> piece;
    if (whole) {
      text = whole->View().data() + at;
    } else {
      piece = Chunk::Read(image, table.offset + at, wanted);
      if (!piece) {
        return false;
      }
      text = piece->View().data();
    }
    return std::memcmp(text, name.c_str(), wanted) == 0;
  }

 private:
  const ByteSource& image;
  Section table;
  std::optional<Chunk> whole;
};
}  // namespace

std::optional<FileRange> FindElfSection(const ByteSource& image, const std::string& name) {
  static const unsigned char kIdent[] = {0x7F, 'E', 'L', 'F', 2 /*64-bit*/, 1 /*little endian*/};
  const auto header = Chunk::Read(image, 0, kEhSize);
  if (!header || std::memcmp(header->View().data(), kIdent, sizeof(kIdent)) != 0) {
    return std::nullopt;
  }
  const ByteView eh = header->View();
  // These dereferences need no test: the last field read, at 0x3E, ends exactly at the 64 bytes
  // already loaded.
  const std::uint64_t shoff = *eh.U64(kEhShoff);
  const std::uint64_t entsize = *eh.U16(kEhShentsize);
  std::uint64_t shnum = *eh.U16(kEhShnum);
  std::uint64_t shstrndx = *eh.U16(kEhShstrndx);
  if (shoff == 0 || entsize < kShMinEntSize) {
    return std::nullopt;
  }
  // Large section counts live in section 0 (extended numbering).
  if (shnum == 0 || shstrndx == kShnXindex) {
    auto first = Chunk::Read(image, shoff, kShMinEntSize);
    if (!first) {
      return std::nullopt;
    }
    // The two escapes are independent: a zero count is replaced by section 0's size field, an
    // index of 0xFFFF by its link field.
    if (shnum == 0) {
      shnum = *first->View().U64(kShSize);
    }
    if (shstrndx == kShnXindex) {
      shstrndx = *first->View().U32(kShLink);
    }
  }
  // The count limit is tested before the product is formed. With at most 2^20 sections and a
  // 16-bit entry size, shnum * entsize stays below 2^36 and cannot wrap.
  if (shnum == 0 || shnum > kMaxSections || shstrndx >= shnum ||
      !image.Contains(shoff, shnum * entsize)) {
    return std::nullopt;
  }
  auto strtab = ReadSection(image, shoff, entsize, shstrndx);
  if (!strtab || strtab->type == kShtNobits || !image.Contains(strtab->offset, strtab->size)) {
    return std::nullopt;
  }
  const NameTable names(image, *strtab);
  // For 64-byte entries this gives 1024 headers per read, so 2500 sections take batches of 1024,
  // 1024 and 452.
  const std::uint64_t perBatch = std::max<std::uint64_t>(1, kMaxPiece / entsize);
  for (std::uint64_t first = 0; first < shnum; first += perBatch) {
    const std::uint64_t count = std::min(perBatch, shnum - first);
    auto batch = Chunk::Read(image, shoff + first * entsize, count * entsize);
    if (!batch) {
      return std::nullopt;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
      const Section section = Decode(batch->View(), entsize, i);
      if (!names.Matches(section.name, name)) {
        continue;
      }
      if (section.type == kShtNobits || !image.Contains(section.offset, section.size)) {
        return std::nullopt;
      }
      return FileRange{section.offset, section.size};
    }
  }
  return std::nullopt;
}

}  // namespace cppmicroservices::detail
