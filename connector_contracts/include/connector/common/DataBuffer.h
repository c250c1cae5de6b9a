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
  explicit DataBuffer(std::string bytes) : content_(std::move(bytes)) {}
  DataBuffer(const char* data, std::size_t size) : content_(data, size) {}

  const char* data() const noexcept { return content_.data(); }
  std::size_t size() const noexcept { return content_.size(); }
  bool empty() const noexcept { return content_.empty(); }
  const std::string& bytes() const noexcept { return content_; }

  friend bool operator==(const DataBuffer& a, const DataBuffer& b) {
    return a.content_ == b.content_;
  }
  friend bool operator!=(const DataBuffer& a, const DataBuffer& b) { return !(a == b); }

 private:
  std::string content_;
};

}  // namespace connector::common
