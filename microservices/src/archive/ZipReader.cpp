#include "ZipReader.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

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

constexpr std::size_t kInflateBuffer = 64u << 10;

// The last end-of-central-directory record whose comment reaches exactly to the end of the bytes;
// failing that, the last one whose comment fits (some tools pad archives). `tail` holds the last
// bytes of the source, from `tailStart` on.
std::optional<std::uint64_t> FindEndRecord(ByteView tail, std::uint64_t tailStart,
                                           std::uint64_t total) {
  if (tail.size() < kEndSize) {
    return std::nullopt;
  }
  const std::uint64_t last = tail.size() - kEndSize;
  std::optional<std::uint64_t> loose;
  for (std::uint64_t at = last + 1; at-- > 0;) {
    if (tail.U32(at) != kEndSignature) {
      continue;
    }
    const std::uint64_t commentLength = *tail.U16(at + 20);
    const std::uint64_t end = tailStart + at + kEndSize + commentLength;
    if (end == total) {
      return tailStart + at;
    }
    if (!loose && end <= total) {
      loose = tailStart + at;
    }
  }
  return loose;
}
}  // namespace

std::optional<ZipReader> ZipReader::Open(const ByteSource& bytes) {
  const std::uint64_t total = bytes.Size();
  const std::uint64_t window = kEndSize + kMaxComment;
  const std::uint64_t tailStart = total > window ? total - window : 0;
  const auto tail = Chunk::Read(bytes, tailStart, total - tailStart);
  if (!tail) {
    return std::nullopt;
  }
  const auto end = FindEndRecord(tail->View(), tailStart, total);
  if (!end) {
    return std::nullopt;
  }
  const ByteView record = *tail->View().Slice(*end - tailStart, kEndSize);
  const std::uint16_t disk = *record.U16(4);
  const std::uint16_t centralDisk = *record.U16(6);
  const std::uint16_t diskEntries = *record.U16(8);
  const std::uint16_t count = *record.U16(10);
  const std::uint64_t centralSize = *record.U32(12);
  const std::uint64_t centralOffset = *record.U32(16);
  if (disk != 0 || centralDisk != 0 || diskEntries != count || count == 0xFFFF ||
      centralSize == 0xFFFFFFFF || centralOffset == 0xFFFFFFFF) {
    return std::nullopt;  // multi-disk or ZIP64
  }
  if (centralSize + centralOffset > *end || centralSize > kMaxDirectorySize) {
    return std::nullopt;
  }
  // Bytes before the archive (e.g. the library it is appended to) shift every offset.
  ZipReader reader(bytes, *end - centralSize - centralOffset);
  const auto directory = Chunk::Read(bytes, reader.base_ + centralOffset, centralSize);
  if (!directory) {
    return std::nullopt;
  }
  const ByteView central = directory->View();
  std::uint64_t at = 0;
  reader.entries_.reserve(count);
  for (std::uint16_t i = 0; i < count; ++i) {
    if (!central.Contains(at, kCentralSize) || central.U32(at) != kCentralSignature) {
      return std::nullopt;
    }
    Entry entry;
    entry.flags = *central.U16(at + 8);
    entry.method = *central.U16(at + 10);
    entry.crc32 = *central.U32(at + 16);
    entry.compressedSize = *central.U32(at + 20);
    entry.uncompressedSize = *central.U32(at + 24);
    const std::uint64_t nameLength = *central.U16(at + 28);
    const std::uint64_t extraLength = *central.U16(at + 30);
    const std::uint64_t commentLength = *central.U16(at + 32);
    entry.externalAttributes = *central.U32(at + 38);
    entry.localHeaderOffset = *central.U32(at + 42);
    auto name = central.Slice(at + kCentralSize, nameLength);
    if (!name) {
      return std::nullopt;
    }
    entry.name.assign(reinterpret_cast<const char*>(name->data()), name->size());
    if (entry.name.find('\0') != std::string::npos) {
      return std::nullopt;  // no file name holds a NUL; as a bundle name it would cut error texts
    }
    at += kCentralSize + nameLength + extraLength + commentLength;
    if (at > central.size()) {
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

// Inflates the entry's data, which starts at `offset` and lies inside the source, into `out`
// (sized to the declared length): false unless the stream ends exactly there.
bool ZipReader::Inflate(std::uint64_t offset, const Entry& entry, std::string& out) const {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
    return false;
  }
  std::vector<unsigned char> input(
      std::min<std::size_t>(kInflateBuffer, std::max<std::size_t>(entry.compressedSize, 1)));
  std::uint64_t remaining = entry.compressedSize;
  // One spare byte so that an entry longer than declared is detected, not truncated.
  unsigned char spare = 0;
  bool spareGiven = out.empty();
  stream.next_out = out.empty() ? &spare : reinterpret_cast<Bytef*>(&out[0]);
  stream.avail_out = out.empty() ? 1 : static_cast<uInt>(out.size());
  int rc = Z_OK;
  for (;;) {
    if (stream.avail_in == 0 && remaining > 0) {
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(remaining, input.size()));
      if (!bytes_->Read(offset, n, input.data())) {
        break;
      }
      offset += n;
      remaining -= n;
      stream.next_in = input.data();
      stream.avail_in = static_cast<uInt>(n);
    }
    rc = inflate(&stream, remaining == 0 ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_STREAM_END || (rc != Z_OK && rc != Z_BUF_ERROR)) {
      break;
    }
    if (rc == Z_BUF_ERROR && stream.avail_in != 0 && stream.avail_out != 0) {
      break;  // no progress with room on both sides: nothing more will come
    }
    if (stream.avail_out == 0) {
      if (spareGiven) {
        break;  // longer than declared
      }
      stream.next_out = &spare;
      stream.avail_out = 1;
      spareGiven = true;
    } else if (stream.avail_in == 0 && remaining == 0) {
      break;  // the data ends before the stream does
    }
  }
  const uLong produced = stream.total_out;
  inflateEnd(&stream);
  return rc == Z_STREAM_END && produced == entry.uncompressedSize;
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
  const auto header = Chunk::Read(*bytes_, local, kLocalSize);
  if (!header || header->View().U32(0) != kLocalSignature) {
    error = "bad local header";
    return std::nullopt;
  }
  const std::uint64_t dataStart =
      local + kLocalSize + *header->View().U16(26) + *header->View().U16(28);
  if (!bytes_->Contains(dataStart, entry.compressedSize)) {
    error = "entry data out of range";
    return std::nullopt;
  }
  std::string out;
  if (entry.method == kMethodStored) {
    if (entry.compressedSize != entry.uncompressedSize) {
      error = "stored entry size mismatch";
      return std::nullopt;
    }
    out.resize(entry.uncompressedSize);
    if (!out.empty() &&
        !bytes_->Read(dataStart, out.size(), reinterpret_cast<unsigned char*>(&out[0]))) {
      error = "entry data out of range";
      return std::nullopt;
    }
  } else if (entry.method == kMethodDeflated) {
    out.resize(entry.uncompressedSize);
    if (!Inflate(dataStart, entry, out)) {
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
