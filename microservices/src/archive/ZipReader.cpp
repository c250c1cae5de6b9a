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

// This thread's inflater: zlib's state and its 32 KiB window are allocated once per thread, not
// once per bundle installed.
class Inflater {
 public:
  Inflater() = default;
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() {
    if (ready) {
      inflateEnd(&stream);
    }
  }

  // A stream for raw deflate data, as fresh as a new one; null when zlib cannot set one up.
  z_stream* Start() {
    if (ready) {
      if (inflateReset(&stream) == Z_OK) {
        return &stream;
      }
      inflateEnd(&stream);
      ready = false;
    }
    stream = z_stream{};
    ready = inflateInit2(&stream, -MAX_WBITS) == Z_OK;
    return ready ? &stream : nullptr;
  }

 private:
  z_stream stream{};
  bool ready = false;
};

Inflater& ThreadInflater() {
  thread_local Inflater inflater;
  return inflater;
}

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
  // Nearly every archive ends with its end record and no comment: the last 22 bytes decide,
  // as they would in the scan of the whole window below, which looks at them first.
  unsigned char last[kEndSize] = {};
  std::optional<Chunk> tail;
  std::optional<std::uint64_t> end;
  ByteView record;
  if (total >= kEndSize && bytes.Read(total - kEndSize, kEndSize, last) &&
      ByteView(last, kEndSize).U32(0) == kEndSignature && ByteView(last, kEndSize).U16(20) == 0) {
    end = total - kEndSize;
    record = ByteView(last, kEndSize);
  } else {
    const std::uint64_t window = kEndSize + kMaxComment;
    const std::uint64_t tailStart = total > window ? total - window : 0;
    tail = Chunk::Read(bytes, tailStart, total - tailStart);
    if (!tail) {
      return std::nullopt;
    }
    end = FindEndRecord(tail->View(), tailStart, total);
    if (!end) {
      return std::nullopt;
    }
    record = *tail->View().Slice(*end - tailStart, kEndSize);
  }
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
  const auto directory = Chunk::Read(bytes, reader.base + centralOffset, centralSize);
  if (!directory) {
    return std::nullopt;
  }
  const ByteView central = directory->View();
  std::uint64_t at = 0;
  reader.entries.reserve(count);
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
    reader.entries.push_back(std::move(entry));
  }
  return reader;
}

const ZipReader::Entry* ZipReader::Find(const std::string& name) const {
  auto it = std::find_if(entries.begin(), entries.end(),
                         [&name](const Entry& entry) { return entry.name == name; });
  return it == entries.end() ? nullptr : &*it;
}

// Inflates the entry's data, which starts at `offset` and lies inside the source, into `out`
// (sized to the declared length): false unless the stream ends exactly there.
bool ZipReader::Inflate(std::uint64_t offset, const Entry& entry, std::string& out) const {
  z_stream* const started = ThreadInflater().Start();
  if (started == nullptr) {
    return false;
  }
  z_stream& stream = *started;
  ScratchBuffer input(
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
      if (!bytes->Read(offset, n, input.data())) {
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
  // Nothing of this entry's may stay behind in the thread's stream.
  stream.next_in = nullptr;
  stream.avail_in = 0;
  stream.next_out = nullptr;
  stream.avail_out = 0;
  return rc == Z_STREAM_END && produced == entry.uncompressedSize;
}

std::optional<std::string> ZipReader::Extract(const Entry& entry, std::string& error) const {
  std::string out;
  if (!Extract(entry, out, error)) {
    return std::nullopt;
  }
  return out;
}

bool ZipReader::Extract(const Entry& entry, std::string& out, std::string& error) const {
  if (entry.flags & kFlagEncrypted) {
    error = "encrypted entry";
    return false;
  }
  if (entry.uncompressedSize > kMaxEntrySize) {
    error = "entry too large";
    return false;
  }
  const std::uint64_t local = base + entry.localHeaderOffset;
  unsigned char headerBytes[kLocalSize] = {};
  const ByteView header(headerBytes, kLocalSize);
  if (!bytes->Read(local, kLocalSize, headerBytes) || header.U32(0) != kLocalSignature) {
    error = "bad local header";
    return false;
  }
  const std::uint64_t dataStart = local + kLocalSize + *header.U16(26) + *header.U16(28);
  if (!bytes->Contains(dataStart, entry.compressedSize)) {
    error = "entry data out of range";
    return false;
  }
  out.clear();
  if (entry.method == kMethodStored) {
    if (entry.compressedSize != entry.uncompressedSize) {
      error = "stored entry size mismatch";
      return false;
    }
    out.resize(entry.uncompressedSize);
    if (!out.empty() &&
        !bytes->Read(dataStart, out.size(), reinterpret_cast<unsigned char*>(&out[0]))) {
      error = "entry data out of range";
      return false;
    }
  } else if (entry.method == kMethodDeflated) {
    out.resize(entry.uncompressedSize);
    if (!Inflate(dataStart, entry, out)) {
      error = "corrupt deflate data";
      return false;
    }
  } else {
    error = "unsupported compression method " + std::to_string(entry.method);
    return false;
  }
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(out.data()),
                          static_cast<uInt>(out.size()));
  if (crc != entry.crc32) {
    error = "CRC mismatch";
    return false;
  }
  return true;
}

}  // namespace cppmicroservices::detail
