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
  DataBuffer() = default;
  explicit DataBuffer(std::string bytes) : content(std::move(bytes)) {}
  DataBuffer(const char* data, std::size_t size) : content(data, size) {}

  const char* data() const noexcept { return content.data(); }
  std::size_t size() const noexcept { return content.size(); }
  bool empty() const noexcept { return content.empty(); }
  const std::string& bytes() const noexcept { return content; }

  friend bool operator==(const DataBuffer& a, const DataBuffer& b) {
    return a.content == b.content;
  }
  friend bool operator!=(const DataBuffer& a, const DataBuffer& b) { return !(a == b); }

 private:
  std::string content;
};

}  // namespace connector::common
