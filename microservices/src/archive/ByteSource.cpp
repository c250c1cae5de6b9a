#include "ByteSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace cppmicroservices::detail {

namespace {
// Enough for the buffers one archive read holds at once (ELF headers, name table, ZIP directory,
// inflate input).
constexpr std::size_t kPooledBuffers = 8;

struct BufferPool {
  std::vector<std::vector<unsigned char>> spare;
};

BufferPool& ThreadPool() {
  thread_local BufferPool pool;
  return pool;
}
}  // namespace

ScratchBuffer::ScratchBuffer(std::size_t size) {
  auto& spare = ThreadPool().spare;
  // The smallest kept buffer that is large enough; none fits only while the pool fills up.
  std::size_t best = spare.size();
  for (std::size_t i = 0; i < spare.size(); ++i) {
    if (spare[i].capacity() >= size &&
        (best == spare.size() || spare[i].capacity() < spare[best].capacity())) {
      best = i;
    }
  }
  if (best != spare.size()) {
    bytes.swap(spare[best]);
    spare[best].swap(spare.back());
    spare.pop_back();
  }
  bytes.assign(size, 0);
}

ScratchBuffer::~ScratchBuffer() {
  if (bytes.capacity() == 0 || bytes.capacity() > kMaxPooled) {
    return;
  }
  auto& spare = ThreadPool().spare;
  if (spare.size() < kPooledBuffers) {
    try {
      spare.push_back(std::move(bytes));
    } catch (...) {
      // Not kept, then: the buffer is simply freed.
    }
    return;
  }
  // A full pool keeps the larger buffers: small requests are cheap for the C library.
  auto smallest = std::min_element(spare.begin(), spare.end(), [](const auto& a, const auto& b) {
    return a.capacity() < b.capacity();
  });
  if (smallest->capacity() < bytes.capacity()) {
    smallest->swap(bytes);
  }
}

std::optional<Chunk> Chunk::Read(const ByteSource& source, std::uint64_t offset,
                                 std::uint64_t length) {
  if (!source.Contains(offset, length)) {
    return std::nullopt;
  }
  std::optional<Chunk> chunk(Chunk(static_cast<std::size_t>(length)));
  if (!source.Read(offset, chunk->bytes.size(), chunk->bytes.data())) {
    return std::nullopt;
  }
  return chunk;
}

bool MemorySource::Read(std::uint64_t offset, std::size_t length, unsigned char* out) const {
  auto slice = bytes.Slice(offset, length);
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

FileSource::FileSource(FileSource&& other) noexcept : fd(other.fd), size(other.size) {
  other.fd = -1;
}

FileSource::~FileSource() {
  if (fd >= 0) {
    ::close(fd);
  }
}

bool FileSource::Read(std::uint64_t offset, std::size_t length, unsigned char* out) const {
  if (!Contains(offset, length)) {
    return false;
  }
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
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
