/*
 * Assembles a ZIP archive in a string. AddFile and AddDirectory validate the input and fill an
 * Entry; Append writes its local header and data to body_ and remembers the entry. Finish then
 * writes the central directory from those entries, which must agree with the local headers in
 * sizes, checksum and offset, and closes with the end record.
 */
#include "ZipWriter.h"

#include <zlib.h>

#include <limits>
#include <stdexcept>

namespace qz::zipbundle {

namespace {
constexpr std::uint16_t kDosTime = 0;                        // 00:00:00
// The fields are years since 1980, month and day: 0, 1 and 1 give 0x0021.
constexpr std::uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
constexpr std::uint32_t kDosDirectory = 0x10;
constexpr std::uint16_t kMadeByDos = 20;  // version 2.0, host MS-DOS: attributes are DOS ones
// One below the 32-bit maximum, because ZIP reserves 0xFFFFFFFF in size and offset fields to
// announce ZIP64.
constexpr std::uint64_t kMaxSize = std::numeric_limits<std::uint32_t>::max() - 1;

// ZIP numbers are little-endian: 0x1234 is written as 34 12, whatever the host's byte order.
void Put16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

void Put32(std::string& out, std::uint32_t value) {
  Put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
  Put16(out, static_cast<std::uint16_t>(value >> 16));
}

std::uint32_t Crc(const std::string& data) {
  // The inner call returns the checksum's starting value. The size fits uInt because AddFile
  // checks it first.
  return static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0),
                                          reinterpret_cast<const Bytef*>(data.data()),
                                          static_cast<uInt>(data.size())));
}

std::string Deflate(const std::string& data) {
  z_stream stream{};
  // Negative window bits select raw deflate without zlib's header and trailer, as ZIP entries
  // require.
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // Sized for the worst case, so a single deflate call with Z_FINISH can complete.
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  // zlib does not write through next_in; the cast only satisfies its signature.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  // Releases zlib's memory before the result is tested, so the throw below doesn't leak it.
  deflateEnd(&stream);
  if (rc != Z_STREAM_END) {
    throw std::runtime_error("deflate failed");
  }
  return out;
}

void CheckName(const std::string& name) {
  // The name length has a 16-bit field in both headers.
  if (name.empty() || name.size() > 0xFFFF) {
    throw std::invalid_argument("bad ZIP entry name '" + name + "'");
  }
}
}  // namespace

void ZipWriter::AddFile(const std::string& name, const std::string& content) {
  CheckName(name);
  if (content.size() > kMaxSize) {
    throw std::invalid_argument("ZIP entry too large: " + name);
  }
  Entry entry;
  entry.name = name;
  entry.method = 8;
  entry.crc32 = Crc(content);
  entry.uncompressedSize = static_cast<std::uint32_t>(content.size());
  const std::string packed = Deflate(content);
  entry.compressedSize = static_cast<std::uint32_t>(packed.size());
  Append(std::move(entry), packed);
}

void ZipWriter::AddDirectory(const std::string& name) {
  CheckName(name);
  // back() needs a non-empty name, which CheckName has ensured.
  if (name.back() != '/') {
    throw std::invalid_argument("ZIP folder name must end with '/': " + name);
  }
  Entry entry;
  entry.name = name;
  entry.externalAttributes = kDosDirectory;
  Append(std::move(entry), std::string());
}

void ZipWriter::Append(Entry entry, const std::string& data) {
  // The fixed part of a local header takes 30 bytes. Testing before anything is written leaves the
  // archive unchanged on failure.
  if (body_.size() + 30 + entry.name.size() + data.size() > kMaxSize || entries_.size() >= 0xFFFF) {
    throw std::invalid_argument("ZIP archive too large");
  }
  // Taken before the header is appended, so it marks where this entry starts.
  entry.localHeaderOffset = static_cast<std::uint32_t>(body_.size());
  Put32(body_, 0x04034b50);
  // Deflate needs version 2.0, written as 20; a stored folder needs only 1.0.
  Put16(body_, entry.method == 8 ? 20 : 10);  // version needed
  Put16(body_, 0);                            // flags
  Put16(body_, entry.method);
  Put16(body_, kDosTime);
  Put16(body_, kDosDate);
  Put32(body_, entry.crc32);
  Put32(body_, entry.compressedSize);
  Put32(body_, entry.uncompressedSize);
  Put16(body_, static_cast<std::uint16_t>(entry.name.size()));
  Put16(body_, 0);  // extra field length
  body_ += entry.name;
  body_ += data;
  // Moved last, as the name and sizes are still read above.
  entries_.push_back(std::move(entry));
}

// Leaves the writer unchanged, so it can be called again, also after more entries are added.
std::string ZipWriter::Finish() const {
  std::string central;
  for (const auto& entry : entries_) {
    Put32(central, 0x02014b50);
    Put16(central, kMadeByDos);
    Put16(central, entry.method == 8 ? 20 : 10);
    Put16(central, 0);
    Put16(central, entry.method);
    Put16(central, kDosTime);
    Put16(central, kDosDate);
    Put32(central, entry.crc32);
    Put32(central, entry.compressedSize);
    Put32(central, entry.uncompressedSize);
    Put16(central, static_cast<std::uint16_t>(entry.name.size()));
    Put16(central, 0);  // extra
    Put16(central, 0);  // comment
    Put16(central, 0);  // disk
    Put16(central, 0);  // internal attributes
    Put32(central, entry.externalAttributes);
    Put32(central, entry.localHeaderOffset);
    central += entry.name;
  }
  if (body_.size() + central.size() > kMaxSize) {
    throw std::invalid_argument("ZIP archive too large");
  }
  std::string out = body_ + central;
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  // Entries on this disk and in total; they are equal, as the archive has one disk.
  Put16(out, static_cast<std::uint16_t>(entries_.size()));
  Put16(out, static_cast<std::uint16_t>(entries_.size()));
  Put32(out, static_cast<std::uint32_t>(central.size()));
  // The directory starts right after the local entries. A lone folder "a/" takes 32 bytes in
  // body_, so its directory of 48 bytes is at offset 32.
  Put32(out, static_cast<std::uint32_t>(body_.size()));
  Put16(out, 0);  // comment length
  return out;
}

}  // namespace qz::zipbundle
