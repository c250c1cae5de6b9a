#include "ZipReader.h"

#include <zlib.h>

#include <algorithm>

namespace cppmicroservices::detail {

namespace {
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint64_t kEndSize = 22;
constexpr std::uint64_t kCentralSize = 46;
constexpr std::uint64_t kLocalSize = 30;
constexpr std::uint64_t kMaxComment = 0xFFFF;
constexpr std::uint16_t kFlagEncrypted = 0x1;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflated = 8;

// The last end-of-central-directory record whose comment reaches exactly to the end of the bytes;
// failing that, the last one whose comment fits (some tools pad archives).
std::optional<std::uint64_t> FindEndRecord(ByteView bytes) {
  if (bytes.size() < kEndSize) {
    return std::nullopt;
  }
  const std::uint64_t last = bytes.size() - kEndSize;
  const std::uint64_t first = last > kMaxComment ? last - kMaxComment : 0;
  std::optional<std::uint64_t> loose;
  for (std::uint64_t at = last + 1; at-- > first;) {
    if (bytes.U32(at) != kEndSignature) {
      continue;
    }
    const std::uint64_t commentLength = *bytes.U16(at + 20);
    if (at + kEndSize + commentLength == bytes.size()) {
      return at;
    }
    if (!loose && at + kEndSize + commentLength <= bytes.size()) {
      loose = at;
    }
  }
  return loose;
}
}  // namespace

std::optional<ZipReader> ZipReader::Open(ByteView bytes) {
  const auto end = FindEndRecord(bytes);
  if (!end) {
    return std::nullopt;
  }
  const std::uint16_t disk = *bytes.U16(*end + 4);
  const std::uint16_t centralDisk = *bytes.U16(*end + 6);
  const std::uint16_t diskEntries = *bytes.U16(*end + 8);
  const std::uint16_t count = *bytes.U16(*end + 10);
  const std::uint64_t centralSize = *bytes.U32(*end + 12);
  const std::uint64_t centralOffset = *bytes.U32(*end + 16);
  if (disk != 0 || centralDisk != 0 || diskEntries != count || count == 0xFFFF ||
      centralSize == 0xFFFFFFFF || centralOffset == 0xFFFFFFFF) {
    return std::nullopt;  // multi-disk or ZIP64
  }
  if (centralSize + centralOffset > *end) {
    return std::nullopt;
  }
  // Bytes before the archive (e.g. the library it is appended to) shift every offset.
  ZipReader reader(bytes, *end - centralSize - centralOffset);
  auto central = bytes.Slice(reader.base_ + centralOffset, centralSize);
  if (!central) {
    return std::nullopt;
  }
  std::uint64_t at = 0;
  reader.entries_.reserve(count);
  for (std::uint16_t i = 0; i < count; ++i) {
    if (!central->Contains(at, kCentralSize) || central->U32(at) != kCentralSignature) {
      return std::nullopt;
    }
    Entry entry;
    entry.flags = *central->U16(at + 8);
    entry.method = *central->U16(at + 10);
    entry.crc32 = *central->U32(at + 16);
    entry.compressedSize = *central->U32(at + 20);
    entry.uncompressedSize = *central->U32(at + 24);
    const std::uint64_t nameLength = *central->U16(at + 28);
    const std::uint64_t extraLength = *central->U16(at + 30);
    const std::uint64_t commentLength = *central->U16(at + 32);
    entry.externalAttributes = *central->U32(at + 38);
    entry.localHeaderOffset = *central->U32(at + 42);
    auto name = central->Slice(at + kCentralSize, nameLength);
    if (!name) {
      return std::nullopt;
    }
    entry.name.assign(reinterpret_cast<const char*>(name->data()), name->size());
    if (entry.name.find('\0') != std::string::npos) {
      return std::nullopt;  // no file name holds a NUL; as a bundle name it would cut error texts
    }
    at += kCentralSize + nameLength + extraLength + commentLength;
    if (at > central->size()) {
      return std::nullopt;
    }
    reader.entries_.push_back(std::move(entry));
  }
  return reader;
}

const ZipReader::Entry* ZipReader::Find(const std::string& name) const {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&name](const Entry& entry) { return entry.name == name; });
  return it == entries_.end() ? nullptr : &*it;
}

std::optional<std::string> ZipReader::Extract(const Entry& entry, std::string& error) const {
  if (entry.flags & kFlagEncrypted) {
    error = "encrypted entry";
    return std::nullopt;
  }
  if (entry.uncompressedSize > kMaxEntrySize) {
    error = "entry too large";
    return std::nullopt;
  }
  const std::uint64_t local = base_ + entry.localHeaderOffset;
  if (!bytes_.Contains(local, kLocalSize) || bytes_.U32(local) != kLocalSignature) {
    error = "bad local header";
    return std::nullopt;
  }
  const std::uint64_t dataStart =
      local + kLocalSize + *bytes_.U16(local + 26) + *bytes_.U16(local + 28);
  auto data = bytes_.Slice(dataStart, entry.compressedSize);
  if (!data) {
    error = "entry data out of range";
    return std::nullopt;
  }
  std::string out;
  if (entry.method == kMethodStored) {
    if (entry.compressedSize != entry.uncompressedSize) {
      error = "stored entry size mismatch";
      return std::nullopt;
    }
    out.assign(reinterpret_cast<const char*>(data->data()), data->size());
  } else if (entry.method == kMethodDeflated) {
    out.resize(entry.uncompressedSize);
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
      error = "inflate init failed";
      return std::nullopt;
    }
    // zlib does not write through next_in; the cast only satisfies its signature.
    stream.next_in = const_cast<Bytef*>(data->data());
    stream.avail_in = static_cast<uInt>(data->size());
    // One spare byte so that an entry longer than declared is detected, not truncated.
    unsigned char spare = 0;
    if (out.empty()) {
      stream.next_out = &spare;
      stream.avail_out = 1;
    } else {
      stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
      stream.avail_out = static_cast<uInt>(out.size());
    }
    int rc = inflate(&stream, Z_FINISH);
    if (rc == Z_BUF_ERROR && stream.avail_out == 0 && !out.empty()) {
      stream.next_out = &spare;
      stream.avail_out = 1;
      rc = inflate(&stream, Z_FINISH);
    }
    const uLong produced = stream.total_out;
    inflateEnd(&stream);
    if (rc != Z_STREAM_END || produced != entry.uncompressedSize) {
      error = "corrupt deflate data";
      return std::nullopt;
    }
  } else {
    error = "unsupported compression method " + std::to_string(entry.method);
    return std::nullopt;
  }
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(out.data()),
                          static_cast<uInt>(out.size()));
  if (crc != entry.crc32) {
    error = "CRC mismatch";
    return std::nullopt;
  }
  return out;
}

}  // namespace cppmicroservices::detail
