#pragma once

// Random access to the bytes of an untrusted bundle file, read in small ranges.
//
// The archive readers ask for headers, tables and entry data where the file says they are;
// nothing reads the file whole, so the cost of installing a bundle does not grow with the size of
// its library (debug information makes bundle libraries tens of MiB). A range that does not lie
// inside the source, or cannot be read, gives false, never a partial result.
// FileSource owns its descriptor and reads with pread, so one source may serve concurrent
// readers; MemorySource views bytes that must outlive it. Nothing here throws but std::bad_alloc;
// callers bound every length they ask for.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ByteView.h"

namespace cppmicroservices::detail {

class ByteSource {
 public:
  virtual ~ByteSource() = default;

  virtual std::uint64_t Size() const = 0;

  // Copies [offset, offset + length) into `out`; false when the range is not inside the source
  // or reading fails.
  virtual bool Read(std::uint64_t offset, std::size_t length, unsigned char* out) const = 0;

  // True when [offset, offset + length) lies inside the source, without overflow.
  bool Contains(std::uint64_t offset, std::uint64_t length) const {
    return offset <= Size() && length <= Size() - offset;
  }
};

// A byte buffer lent by the calling thread's pool and given back to it when destroyed, so that
// reading one library after another reuses the same few buffers. Installing hundreds of bundles
// otherwise asks the C library for the same sizes again and again between the many small blocks
// that starting bundles frees, and each such request of a kilobyte or more makes it consolidate
// those first. Buffers past kMaxPooled bytes are not kept. Movable, not copyable; a buffer goes to
// the pool of the thread that destroys it.
class ScratchBuffer final {
 public:
  static constexpr std::size_t kMaxPooled = 256u << 10;

  // `size` bytes, zeroed.
  explicit ScratchBuffer(std::size_t size);
  ScratchBuffer(ScratchBuffer&& other) noexcept = default;
  // Takes the other's bytes; the other gives this one's back when it goes.
  ScratchBuffer& operator=(ScratchBuffer&& other) noexcept {
    bytes.swap(other.bytes);
    return *this;
  }
  ScratchBuffer(const ScratchBuffer&) = delete;
  ScratchBuffer& operator=(const ScratchBuffer&) = delete;
  ~ScratchBuffer();

  unsigned char* data() { return bytes.data(); }
  const unsigned char* data() const { return bytes.data(); }
  std::size_t size() const { return bytes.size(); }

 private:
  std::vector<unsigned char> bytes;
};

// A buffer holding one range read from a source, viewed with ByteView's bounds checks.
class Chunk final {
 public:
  // Reads [offset, offset + length); nullopt when it does not fit or cannot be read.
  static std::optional<Chunk> Read(const ByteSource& source, std::uint64_t offset,
                                   std::uint64_t length);

  ByteView View() const { return ByteView(bytes.data(), bytes.size()); }

 private:
  explicit Chunk(std::size_t length) : bytes(length) {}

  ScratchBuffer bytes;
};

// The range [offset, offset + size) of another source, which must contain it and outlive this.
class SubSource final : public ByteSource {
 public:
  SubSource(const ByteSource& source, std::uint64_t start, std::uint64_t length)
      : whole(source), offset(start), size(length) {}

  std::uint64_t Size() const override { return size; }
  bool Read(std::uint64_t at, std::size_t length, unsigned char* out) const override {
    return Contains(at, length) && whole.Read(offset + at, length, out);
  }

 private:
  const ByteSource& whole;
  std::uint64_t offset;
  std::uint64_t size;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(ByteView view) : bytes(view) {}

  std::uint64_t Size() const override { return bytes.size(); }
  bool Read(std::uint64_t offset, std::size_t length, unsigned char* out) const override;

 private:
  ByteView bytes;
};

class FileSource final : public ByteSource {
 public:
  // nullopt when `path` cannot be opened or is not a regular file; `exists` tells whether
  // anything is there at all.
  static std::optional<FileSource> Open(const std::string& path, bool& exists);

  FileSource(FileSource&& other) noexcept;
  FileSource& operator=(FileSource&&) = delete;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  ~FileSource() override;

  std::uint64_t Size() const override { return size; }
  bool Read(std::uint64_t offset, std::size_t length, unsigned char* out) const override;

 private:
  FileSource(int descriptor, std::uint64_t length) : fd(descriptor), size(length) {}

  int fd = -1;
  std::uint64_t size = 0;
};

}  // namespace cppmicroservices::detail
