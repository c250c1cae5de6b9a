#pragma once
// The serializer's table of message types, tuned for many threads looking up at once.
//
// The current table is an immutable Snapshot. Each thread leases one of a fixed set of shards
// (threads running at the same time get different ones, up to kShards), and each shard holds
// its own reference to the current snapshot and counts the readers inside it. A reader enters
// its shard (a short spin lock on a line of the shard's own), looks up without any lock, calls
// the handler with no lock held and leaves the shard. A writer builds a new snapshot under
// `writeMutex` and installs it in every shard; where readers are still inside, the old
// snapshot is kept in the shard until the last of them leaves, so that a handler that was
// replaced may finish a call it had begun, and a handler that registers on its own thread sees
// its registration at once.
//
// Thread-safe; the caller keeps the registry alive for the length of each read. Writers throw
// std::bad_alloc at most, leaving the table as it was.
#include <connector/json/JsonSerializer.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <forward_list>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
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

struct ThreadState;  // a thread's shard lease and lookup memo

struct Registry {
  static constexpr std::size_t kShards = 16;

  struct alignas(64) Shard {
    void lock() noexcept;
    void unlock() noexcept { locked.store(false, std::memory_order_release); }

    std::atomic<bool> locked{false};  // spin lock; guards the members below
    std::size_t readers = 0;
    SnapshotPtr current;
    std::forward_list<SnapshotPtr> retired;  // replaced while readers were inside
  };

  // A reader inside its thread's shard: `snapshot` stays valid until the scope ends.
  class Read {
   public:
    explicit Read(Registry& registry);
    ~Read();
    Read(const Read&) = delete;
    Read& operator=(const Read&) = delete;

    const Snapshot& snapshot() const noexcept { return *current; }
    // The entry under `name`, or null; remembers the last hit of this thread.
    const Entry* findName(const std::string& name) const;
    // Handler calls in progress on this thread, across all registries.
    int& nestedCalls() const noexcept;

   private:
    ThreadState& state;
    Shard& shard;
    const Snapshot* current;
  };

  Registry();

  // Writers. insert() installs `entry` under its name; unless `replace`, only if the name is
  // free. Returns whether it installed. erase*() return whether anything went.
  bool insert(Entry entry, bool replace);
  bool eraseName(const std::string& name);
  bool eraseType(const std::type_info& type);

  std::vector<std::string> namesOfType(const std::type_info& type);

 private:
  // Rebuilds the snapshot from `entries` and installs it in every shard. Caller holds
  // writeMutex; the snapshots that no reader uses any more are handed back, so that they go
  // after the lock is released (dropping a handler may run code that comes back here).
  std::forward_list<SnapshotPtr> publish();

  std::mutex writeMutex;  // guards entries, nextOrder and the publishing of snapshots
  std::unordered_map<std::string, EntryPtr> entries;
  std::uint64_t nextOrder = 0;
  std::array<Shard, kShards> shards;
};

// Whether `entry` is bound to `type`, by type_info or by readable name.
bool boundTo(const Entry& entry, const std::type_info& type, const std::string& readableName);

}  // namespace connector::json::detail
