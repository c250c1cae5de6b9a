#pragma once
// soak::ByteTable: one byte per message number, for the soak's per-request records. A soak runs
// for hours at hundreds of thousands of requests a second, so a record must cost a byte, not a
// map node: the bytes sit in chunks of kChunkSize, each allocated when the first number in it is
// touched, and a number's byte is found by arithmetic. Memory follows the highest number touched
// (a little over one byte each), whatever the order.
//
// update() and get() may be called from any thread at once; clear() and destruction only when no
// other call runs. Numbers from kCapacity up throw std::out_of_range; a failed chunk allocation
// throws std::bad_alloc.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace soak {

class ByteTable {
 public:
  static constexpr std::size_t kChunkBits = 20;
  static constexpr std::size_t kChunkSize = std::size_t{1} << kChunkBits;
  static constexpr std::size_t kChunks = std::size_t{1} << 16;
  static constexpr std::uint64_t kCapacity = std::uint64_t{kChunkSize} * kChunks;

  ByteTable() : chunks(new std::atomic<Chunk*>[kChunks]()) {}
  ~ByteTable() { clear(); }
  ByteTable(const ByteTable&) = delete;
  ByteTable& operator=(const ByteTable&) = delete;

  // Replaces the byte of `number` with `change(byte)`, atomically; returns the new byte.
  template <class Change>
  std::uint8_t update(std::uint64_t number, Change change) {
    std::atomic<std::uint8_t>& slot = at(number);
    std::uint8_t seen = slot.load(std::memory_order_relaxed);
    std::uint8_t next = 0;
    do {
      next = change(seen);
    } while (!slot.compare_exchange_weak(seen, next, std::memory_order_acq_rel));
    return next;
  }

  // The byte of `number`; 0 when it was never updated.
  std::uint8_t get(std::uint64_t number) const {
    std::atomic<std::uint8_t>* slot = find(number);
    return slot == nullptr ? 0 : slot->load(std::memory_order_acquire);
  }

  void clear() {
    for (std::size_t i = 0; i < kChunks; ++i) {
      delete[] chunks[i].exchange(nullptr);
    }
  }

 private:
  using Chunk = std::atomic<std::uint8_t>;

  std::atomic<std::uint8_t>* find(std::uint64_t number) const {
    if (number >= kCapacity) {
      throw std::out_of_range("soak::ByteTable: message number past the table's capacity");
    }
    Chunk* chunk = chunks[number >> kChunkBits].load(std::memory_order_acquire);
    return chunk == nullptr ? nullptr : &chunk[number & (kChunkSize - 1)];
  }

  std::atomic<std::uint8_t>& at(std::uint64_t number) {
    if (std::atomic<std::uint8_t>* slot = find(number)) {
      return *slot;
    }
    std::lock_guard<std::mutex> hold(growing);
    std::atomic<Chunk*>& entry = chunks[number >> kChunkBits];
    if (entry.load(std::memory_order_acquire) == nullptr) {
      entry.store(new Chunk[kChunkSize](), std::memory_order_release);
    }
    return entry.load(std::memory_order_acquire)[number & (kChunkSize - 1)];
  }

  std::unique_ptr<std::atomic<Chunk*>[]> chunks;
  std::mutex growing;  // only while a chunk is added
};

}  // namespace soak
