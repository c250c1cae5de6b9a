#pragma once
// connector::common::DataBuffer: one chunk of bytes travelling through a publisher (for example a
// piece of a serialized JSON document). Owns its bytes; a plain value (copyable, cheap to move);
// not synchronised for concurrent writers. Throws only std::bad_alloc.
#include <cstddef>
#include <string>
#include <utility>

namespace connector::common {

class DataBuffer {
 public:
  // An empty chunk.
  DataBuffer() = default;
  explicit DataBuffer(std::string bytes) : content(std::move(bytes)) {}
  // A copy of the `size` bytes at `data` (which may be null only when `size` is 0).
  DataBuffer(const char* data, std::size_t size) : content(data, size) {}

  // The bytes; valid until this buffer is changed or destroyed.
  const char* data() const noexcept { return content.data(); }
  std::size_t size() const noexcept { return content.size(); }
  bool empty() const noexcept { return content.empty(); }
  const std::string& bytes() const noexcept { return content; }

  // Equal when the bytes are.
  friend bool operator==(const DataBuffer& a, const DataBuffer& b) {
    return a.content == b.content;
  }
  friend bool operator!=(const DataBuffer& a, const DataBuffer& b) { return !(a == b); }

 private:
  std::string content;
};

}  // namespace connector::common
