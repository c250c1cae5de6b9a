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

// A buffer holding one range read from a source, viewed with ByteView's bounds checks.
class Chunk final {
 public:
  // Reads [offset, offset + length); nullopt when it does not fit or cannot be read.
  static std::optional<Chunk> Read(const ByteSource& source, std::uint64_t offset,
                                   std::uint64_t length);

  ByteView View() const { return ByteView(bytes_.data(), bytes_.size()); }

 private:
  std::vector<unsigned char> bytes_;
};

// The range [offset, offset + size) of another source, which must contain it and outlive this.
class SubSource final : public ByteSource {
 public:
  SubSource(const ByteSource& whole, std::uint64_t offset, std::uint64_t size)
      : whole_(whole), offset_(offset), size_(size) {}

  std::uint64_t Size() const override { return size_; }
  bool Read(std::uint64_t offset, std::size_t length, unsigned char* out) const override {
    return Contains(offset, length) && whole_.Read(offset_ + offset, length, out);
  }

 private:
  const ByteSource& whole_;
  std::uint64_t offset_;
  std::uint64_t size_;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(ByteView bytes) : bytes_(bytes) {}

  std::uint64_t Size() const override { return bytes_.size(); }
  bool Read(std::uint64_t offset, std::size_t length, unsigned char* out) const override;

 private:
  ByteView bytes_;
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

  std::uint64_t Size() const override { return size_; }
  bool Read(std::uint64_t offset, std::size_t length, unsigned char* out) const override;

 private:
  FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace cppmicroservices::detail
