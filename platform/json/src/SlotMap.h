#pragma once
// A hash map of values that carry their own keys, for one writer at a time and any number of
// readers that take no lock: an open-addressed array of atomic pointers to the values.
//
// The map owns neither the values nor their keys: each value holds its key and that key's hash
// (Traits says where), and lives at least as long as it is in the map, so adding a key costs
// no memory of its own. A writer changes what a key stands for by storing another value with
// the same key into its slot, and removes a key by leaving a tombstone there, which a later key
// may take; so a key has at most one slot, a slot found once keeps its key until it holds
// another value, and a reader probing its key's run sees every value it passes whole (each is
// published by the store that makes it reachable). Only when the table is half full of values
// and tombstones, or mostly empty after removals, does the writer build a new table holding the
// values, publish it and retire the old one; a reader still in the old table sees the values
// it had as of that moment. So adding, changing and removing a key cost the same whatever the
// size of the map (growing is paid for by the additions since the last growth).
//
// A slot keeps four bits of its key's hash in the low bits of the pointer, which the values'
// alignment leaves free, so that a probe passes all but one in sixteen of the other keys of its
// run without touching their values: among thousands of values each of those is a cache miss.
//
// Readers must be inside a read of the owner's Reclaimer from before they load the table until
// they are done with its slots and values; slots are loaded seq_cst for that reason. Writers
// hold the owner's writer lock; reserve() and tidy() throw std::bad_alloc at most and leave the
// map's contents as they were; nothing else fails.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "Reclaimer.h"

namespace connector::json::detail {

// Unique in the process, so that a table can be told apart from one that later took its
// address.
inline std::atomic<std::uint64_t> nextTableId{1};

// Traits: `Key`; `static bool same(const Value&, const Key&)`, whether the value has that key;
// `static std::size_t hashOf(const Value&)`, the hash of its key as the caller computes it.
template <class Value, class Traits>
class SlotMap {
  static constexpr std::uintptr_t kTagMask = 0xf;
  static_assert(alignof(Value) > kTagMask, "the slot's tag bits must be free in a value's address");

 public:
  using Key = typename Traits::Key;
  using Slot = std::atomic<void*>;

  class Table final : public Retired {
   public:
    explicit Table(std::size_t capacity)
        : id(nextTableId.fetch_add(1, std::memory_order_relaxed)),
          mask(capacity - 1),
          slots(new Slot[capacity]()) {}

    // Readers: the slot that holds the value of `key`, with that value, or null.
    const Slot* find(const Key& key, std::size_t hash, const Value*& value) const noexcept {
      const std::uintptr_t tag = tagOf(hash);
      for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        void* raw = slots[at].load(std::memory_order_seq_cst);
        if (!raw) {
          return nullptr;
        }
        if ((reinterpret_cast<std::uintptr_t>(raw) & kTagMask) != tag || raw == tombstone()) {
          continue;
        }
        const Value* candidate = valueOf(raw);
        if (Traits::hashOf(*candidate) == hash && Traits::same(*candidate, key)) {
          value = candidate;
          return &slots[at];
        }
      }
    }
    // Readers: the value in a slot that find() returned, or null if its key went since.
    static const Value* valueAt(const Slot& slot) noexcept {
      void* raw = slot.load(std::memory_order_seq_cst);
      return raw == tombstone() ? nullptr : valueOf(raw);
    }

    const std::uint64_t id;

   private:
    friend class SlotMap;
    std::size_t capacity() const noexcept { return mask + 1; }
    Slot* find(const Key& key, std::size_t hash) noexcept {
      const Value* value = nullptr;
      return const_cast<Slot*>(static_cast<const Table&>(*this).find(key, hash, value));
    }
    // Caller holds the writer lock and has checked that `key` has no slot and there is room.
    Slot& freeSlot(std::size_t hash) noexcept {
      for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        void* raw = slots[at].load(std::memory_order_relaxed);
        if (!raw || raw == tombstone()) {
          dead -= raw ? 1 : 0;
          ++used;
          return slots[at];
        }
      }
    }

    const std::size_t mask;
    const std::unique_ptr<Slot[]> slots;
    std::size_t used = 0;  // slots holding a value; the writer's
    std::size_t dead = 0;  // tombstones; the writer's
  };

  SlotMap() : owner(std::make_unique<Table>(kMinCapacity)), current(owner.get()) {}
  SlotMap(const SlotMap&) = delete;
  SlotMap& operator=(const SlotMap&) = delete;

  // Readers: the table to look keys up in, valid until the read ends.
  const Table& table() const noexcept { return *current.load(std::memory_order_seq_cst); }
  // Readers: the value of `key`, or null.
  const Value* get(const Key& key, std::size_t hash) const noexcept {
    const Value* value = nullptr;
    return table().find(key, hash, value) ? value : nullptr;
  }

  // Writers: the value of `key`, or null.
  Value* find(const Key& key, std::size_t hash) noexcept {
    const Slot* slot = owner->find(key, hash);
    return slot ? valueOf(slot->load(std::memory_order_relaxed)) : nullptr;
  }

  // Writers: makes room for one more key, so that the next put() cannot fail. May move to a
  // new table, the old one retired with `change`.
  void reserve(Reclaimer::Change& change) {
    if (2 * (owner->used + owner->dead + 1) > owner->capacity()) {
      rebuild(capacityFor(owner->used + 1), change);
    }
  }

  // Writers: rebuilds a table left mostly empty by removals, so that a map that shrank gives
  // its memory back; the old table is retired with `change`.
  void tidy(Reclaimer::Change& change) {
    if (owner->capacity() > kMinCapacity && owner->used * 16 < owner->capacity()) {
      rebuild(capacityFor(owner->used), change);
    }
  }

  // Writers: publishes `value` as what `key` stands for. A key new to the map needs the room
  // that reserve() makes.
  void put(const Key& key, std::size_t hash, Value* value) noexcept {
    Slot* slot = owner->find(key, hash);
    (slot ? *slot : owner->freeSlot(hash)).store(tagged(value, hash), std::memory_order_seq_cst);
  }

  // Writers: takes `key` out of the map, if it is there.
  void erase(const Key& key, std::size_t hash) noexcept {
    if (Slot* slot = owner->find(key, hash)) {
      slot->store(tombstone(), std::memory_order_seq_cst);
      --owner->used;
      ++owner->dead;
    }
  }

  // Writers: calls `visit` with every value.
  template <class Visit>
  void forEach(Visit&& visit) const {
    for (std::size_t at = 0; at < owner->capacity(); ++at) {
      void* raw = owner->slots[at].load(std::memory_order_relaxed);
      if (raw && raw != tombstone()) {
        visit(valueOf(raw));
      }
    }
  }

 private:
  static constexpr std::size_t kMinCapacity = 16;

  // What a removed key leaves: readers probe on past it, a new key may take its slot. Its tag
  // bits are clear, and no value lives at its address.
  static void* tombstone() noexcept {
    alignas(kTagMask + 1) static char mark;
    return &mark;
  }
  // The tag is taken from the top of the hash: its low bits choose the slot.
  static std::uintptr_t tagOf(std::size_t hash) noexcept {
    return static_cast<std::uintptr_t>(hash >> (8 * sizeof(std::size_t) - 4)) & kTagMask;
  }
  static void* tagged(Value* value, std::size_t hash) noexcept {
    return reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(value) | tagOf(hash));
  }
  static Value* valueOf(void* raw) noexcept {
    return reinterpret_cast<Value*>(reinterpret_cast<std::uintptr_t>(raw) & ~kTagMask);
  }

  // Room for four times `count` keys: growing again takes at least as many additions as the
  // rebuild copies, and the table stays at most half full.
  static std::size_t capacityFor(std::size_t count) noexcept {
    std::size_t capacity = kMinCapacity;
    while (capacity < 4 * count) {
      capacity *= 2;
    }
    return capacity;
  }

  void rebuild(std::size_t capacity, Reclaimer::Change& change) {
    auto next = std::make_unique<Table>(capacity);
    for (std::size_t at = 0; at < owner->capacity(); ++at) {
      void* raw = owner->slots[at].load(std::memory_order_relaxed);
      if (raw && raw != tombstone()) {
        next->freeSlot(Traits::hashOf(*valueOf(raw))).store(raw, std::memory_order_relaxed);
      }
    }
    // The new table's contents become visible with it: its readers load the pointer seq_cst.
    current.store(next.get(), std::memory_order_seq_cst);
    change.retire(std::exchange(owner, std::move(next)).release());
  }

  std::unique_ptr<Table> owner;  // the table `current` points at
  // What every lookup reads first, on a line of its own so that writers' work elsewhere does
  // not take it from the readers' caches.
  alignas(64) std::atomic<const Table*> current;
};

}  // namespace connector::json::detail
