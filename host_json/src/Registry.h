#pragma once
// The serializer's table of message types, tuned so that a lookup costs next to nothing.
//
// The current table is an immutable Snapshot that readers reach through one atomic pointer.
// Every thread owns a ReaderSlot: a word that only it writes, counting the reads it is inside
// (across all registries) and an epoch that moves on each time that count drops to zero. A
// reader marks its slot (the one full fence of a read), loads the pointer, looks up without any
// lock, calls the handler with no lock held and unmarks its slot with a plain release store.
//
// A writer builds a new snapshot under `writeMutex`, installs it, and looks at every slot: a
// snapshot that no slot may be reading goes at once; otherwise it is kept with the epochs of
// the slots that were inside, and goes once each of them has moved on, seen by the next
// registry change or by the end of the next outermost read on any thread. So a replaced handler
// may finish a call it had begun, and a handler that registers on its own thread sees its
// registration at once.
//
// Thread-safe; the caller keeps the registry alive for the length of each read. Writers throw
// std::bad_alloc at most, leaving the table as it was.
#include <connector/json/JsonSerializer.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

namespace connector::json::detail {

struct Entry {
  std::string name;
  JsonSerializer::ToJson toJson;
  JsonSerializer::FromJson fromJson;
  const std::type_info* type = nullptr;  // null when bound by text or to nothing
  std::string typeName;                  // readable type name given as text; may be empty
  std::uint64_t order = 0;               // registration order of the name; kept on replacement
};

using EntryPtr = std::shared_ptr<const Entry>;

struct Snapshot {
  std::uint64_t id = 0;  // unique in the process: tells snapshots apart where addresses may not
  std::unordered_map<std::string, EntryPtr> byName;
  // First-registered entry for each key.
  std::unordered_map<std::type_index, EntryPtr> byType;
  std::unordered_map<std::string, EntryPtr> byTypeName;
};

using SnapshotPtr = std::shared_ptr<const Snapshot>;

// One per live thread, reused by later threads, never freed (writers may still look at it).
// Written only by its thread; the low bits count the reads it is inside, the rest is the epoch.
struct alignas(64) ReaderSlot {
  static constexpr std::uint64_t kDepthMask = 0xffff;
  static constexpr std::uint64_t kEpochStep = kDepthMask + 1;
  std::atomic<std::uint64_t> word{0};
};

// What a thread keeps between lookups: its slot and its last hit by name, which is valid only
// while the thread reads the snapshot it was found in. Trivial, so that reaching it needs no
// per-access initialisation check; the lease that returns the slot is made once.
struct ThreadState {
  ReaderSlot* slot;  // null until the thread's first read
  std::uint64_t hitSnapshot;
  const Entry* hit;
};

inline thread_local ThreadState threadStateStorage = {nullptr, 0, nullptr};

// Gives the calling thread its slot; returns it.
ReaderSlot& leaseSlot(ThreadState& state);

struct Registry {
  // A reader inside the registry: `snapshot` stays valid until the scope ends.
  class Read {
   public:
    explicit Read(Registry& registry)
        : registry(registry),
          state(threadStateStorage),
          slot(state.slot ? *state.slot : leaseSlot(state)) {
      // seq_cst on both sides: either this read sees a writer's new pointer, or that writer
      // sees this slot marked and keeps the old snapshot for it.
      slot.word.fetch_add(1, std::memory_order_seq_cst);
      current = registry.current.load(std::memory_order_seq_cst);
    }
    ~Read() {
      std::uint64_t word = slot.word.load(std::memory_order_relaxed) - 1;
      if ((word & ReaderSlot::kDepthMask) != 0) {
        slot.word.store(word, std::memory_order_release);
        return;
      }
      slot.word.store(word + ReaderSlot::kEpochStep, std::memory_order_release);
      if (registry.pending.load(std::memory_order_acquire)) {
        registry.releaseUnused();
      }
    }
    Read(const Read&) = delete;
    Read& operator=(const Read&) = delete;

    const Snapshot& snapshot() const noexcept { return *current; }
    // The entry under `name`, or null; remembers the last hit of this thread.
    const Entry* findName(const std::string& name) const {
      const Entry* hit = state.hit;
      if (state.hitSnapshot == current->id && sameText(hit->name, name)) {
        return hit;
      }
      return findNameSlow(name);
    }
    // Reads this one runs inside of, on this thread, across all registries.
    int enclosingReads() const noexcept {
      return static_cast<int>(slot.word.load(std::memory_order_relaxed) & ReaderSlot::kDepthMask) -
             1;
    }

   private:
    // Inline word-wise equality: this runs on every dispatch by name, where a call into
    // memcmp costs as much as the rest of the lookup.
    static bool sameText(const std::string& a, const std::string& b) noexcept {
      const std::size_t size = a.size();
      if (size != b.size()) {
        return false;
      }
      const char* p = a.data();
      const char* q = b.data();
      if (p == q) {
        return true;
      }
      if (size < sizeof(std::uint64_t)) {
        return a.compare(b) == 0;
      }
      // The last word overlaps the one before it unless the size is a multiple of eight.
      const std::size_t last = size - sizeof(std::uint64_t);
      for (std::size_t i = 0; i < last; i += sizeof(std::uint64_t)) {
        if (word(p + i) != word(q + i)) {
          return false;
        }
      }
      return word(p + last) == word(q + last);
    }
    static std::uint64_t word(const char* at) noexcept {
      std::uint64_t value;
      std::memcpy(&value, at, sizeof value);
      return value;
    }
    const Entry* findNameSlow(const std::string& name) const;

    Registry& registry;
    ThreadState& state;
    ReaderSlot& slot;
    const Snapshot* current;
  };

  Registry();
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Writers. insert() installs `entry` under its name; unless `replace`, only if the name is
  // free. Returns whether it installed. erase*() return whether anything went.
  bool insert(Entry entry, bool replace);
  bool eraseName(const std::string& name);
  bool eraseType(const std::type_info& type);

  std::vector<std::string> namesOfType(const std::type_info& type);

 private:
  // A replaced snapshot that slots were inside of, with the epochs they were in.
  struct Retired {
    SnapshotPtr snapshot;
    std::vector<std::pair<const ReaderSlot*, std::uint64_t>> readers;
  };

  // Rebuilds the snapshot from `entries` and installs it. Caller holds writeMutex; the
  // snapshots that no reader uses any more are handed back, so that they go after the lock is
  // released (dropping a handler may run code that comes back here).
  std::vector<SnapshotPtr> publish();
  // Moves the retired snapshots whose readers have all moved on to `out`. Caller holds
  // writeMutex.
  void collectUnused(std::vector<SnapshotPtr>& out);
  // Drops what no reader uses any more; called where a read ends while some are kept.
  void releaseUnused();

  std::mutex writeMutex;  // guards entries, nextOrder, owner, retired and publishing
  std::unordered_map<std::string, EntryPtr> entries;
  std::uint64_t nextOrder = 0;
  SnapshotPtr owner;             // keeps `current` alive
  std::vector<Retired> retired;  // replaced while readers were inside
  // What every dispatch reads, on a line of its own so that writers' work elsewhere in the
  // registry does not take it from the readers' caches.
  alignas(64) std::atomic<const Snapshot*> current;
  std::atomic<bool> pending{false};  // whether `retired` holds anything
};

// Whether `entry` is bound to `type`, by type_info or by readable name.
bool boundTo(const Entry& entry, const std::type_info& type, const std::string& readableName);

}  // namespace connector::json::detail
