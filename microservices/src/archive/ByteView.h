#pragma once

// A non-owning, bounds-checked view of bytes read from an untrusted file.
// Every accessor checks its range and reports failure instead of reading past the end, so
// parsers built on it cannot overrun. Not thread-safe by itself; the bytes must outlive it.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace cppmicroservices::detail {

class ByteView final {
 public:
  ByteView() = default;
  ByteView(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }

  // True when [offset, offset + length) lies inside the view, without overflow.
  bool Contains(std::uint64_t offset, std::uint64_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }

  // The sub-range [offset, offset + length), or nullopt when it does not fit.
  std::optional<ByteView> Slice(std::uint64_t offset, std::uint64_t length) const {
    if (!Contains(offset, length)) {
      return std::nullopt;
    }
    return ByteView(data_ + offset, static_cast<std::size_t>(length));
  }

  // Little-endian integers; nullopt when out of range.
  std::optional<std::uint16_t> U16(std::uint64_t offset) const {
    return Read<std::uint16_t>(offset);
  }
  std::optional<std::uint32_t> U32(std::uint64_t offset) const {
    return Read<std::uint32_t>(offset);
  }
  std::optional<std::uint64_t> U64(std::uint64_t offset) const {
    return Read<std::uint64_t>(offset);
  }

 private:
  template <class T>
  std::optional<T> Read(std::uint64_t offset) const {
    if (!Contains(offset, sizeof(T))) {
      return std::nullopt;
    }
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      value |= static_cast<T>(static_cast<T>(data_[offset + i]) << (8 * i));
    }
    return value;
  }

  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace cppmicroservices::detail
