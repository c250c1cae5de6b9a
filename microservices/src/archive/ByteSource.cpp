#include "ByteSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cppmicroservices::detail {

std::optional<Chunk> Chunk::Read(const ByteSource& source, std::uint64_t offset,
                                 std::uint64_t length) {
  if (!source.Contains(offset, length)) {
    return std::nullopt;
  }
  Chunk chunk;
  chunk.bytes_.resize(static_cast<std::size_t>(length));
  if (!source.Read(offset, chunk.bytes_.size(), chunk.bytes_.data())) {
    return std::nullopt;
  }
  return chunk;
}

bool MemorySource::Read(std::uint64_t offset, std::size_t length, unsigned char* out) const {
  auto slice = bytes_.Slice(offset, length);
  if (!slice) {
    return false;
  }
  if (length != 0) {
    std::memcpy(out, slice->data(), length);
  }
  return true;
}

std::optional<FileSource> FileSource::Open(const std::string& path, bool& exists) {
  exists = false;
  if (path.empty()) {
    return std::nullopt;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    struct stat info {};
    exists = ::stat(path.c_str(), &info) == 0;
    return std::nullopt;
  }
  exists = true;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
    ::close(fd);
    return std::nullopt;
  }
  return FileSource(fd, static_cast<std::uint64_t>(info.st_size));
}

FileSource::FileSource(FileSource&& other) noexcept : fd_(other.fd_), size_(other.size_) {
  other.fd_ = -1;
}

FileSource::~FileSource() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

bool FileSource::Read(std::uint64_t offset, std::size_t length, unsigned char* out) const {
  if (!Contains(offset, length)) {
    return false;
  }
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(fd_, out + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;  // an error, or the file shrank since it was opened
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace cppmicroservices::detail
