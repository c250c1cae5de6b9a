#pragma once
// The serializer's table of message types, tuned for many threads looking up at once.
//
// Lookups never touch a line that another thread writes on every call: the current table is an
// immutable Snapshot, and each of a fixed set of shards holds its own Pin of it (its own
// reference count) behind its own small mutex. A reader pins the snapshot of its thread's shard,
// looks up without any lock, and calls the handler with no lock held. A writer builds a new
// snapshot under `writeMutex` and hands a fresh pin to every shard; an old snapshot goes when
// its last pin does, so a handler that was replaced may finish a call it had begun.
//
// Thread-safe. Writers throw std::bad_alloc at most, leaving the table as it was.
#include <connector/json/JsonSerializer.h>

#include <array>
#include <cstdint>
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
  std::unordered_map<std::string, EntryPtr> byName;
  // First-registered entry for each key.
  std::unordered_map<std::type_index, EntryPtr> byType;
  std::unordered_map<std::string, EntryPtr> byTypeName;
};

// Keeps a snapshot alive; one per shard so that readers of different shards count separately.
struct Pin {
  std::shared_ptr<const Snapshot> snapshot;
};

struct Registry {
  static constexpr std::size_t kShards = 16;

  struct alignas(64) Shard {
    std::mutex mutex;  // guards pin
    std::shared_ptr<const Pin> pin;
  };

  Registry();

  // The current snapshot, pinned for the caller's thread.
  std::shared_ptr<const Pin> pin();

  // Writers. insert() installs `entry` under its name; unless `replace`, only if the name is
  // free. Returns whether it installed. erase*() return whether anything went.
  bool insert(Entry entry, bool replace);
  bool eraseName(const std::string& name);
  bool eraseType(const std::type_info& type);

  std::vector<std::string> namesOfType(const std::type_info& type);

 private:
  // Rebuilds the snapshot from `entries` and pins it in every shard. Caller holds writeMutex;
  // the old pins are handed back so that they go after the lock is released (dropping a
  // handler may run code that comes back here).
  std::vector<std::shared_ptr<const Pin>> publish();

  std::mutex writeMutex;  // guards entries, nextOrder and the publishing of snapshots
  std::unordered_map<std::string, EntryPtr> entries;
  std::uint64_t nextOrder = 0;
  std::array<Shard, kShards> shards;
};

// Whether `entry` is bound to `type`, by type_info or by readable name.
bool boundTo(const Entry& entry, const std::type_info& type, const std::string& readableName);

}  // namespace connector::json::detail
