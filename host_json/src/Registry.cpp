#include "Registry.h"

#include <connector/detail/TypeName.h>

#include <algorithm>
#include <thread>
#include <utility>

namespace connector::json::detail {

namespace {

// Each live thread leases the least used shard and returns it when it ends, so that threads
// that run at the same time keep apart (up to kShards of them), however many came and went.
class ShardLease {
 public:
  ShardLease() {
    std::lock_guard<std::mutex> hold(mutex());
    auto& counts = users();
    index =
        static_cast<std::size_t>(std::min_element(counts.begin(), counts.end()) - counts.begin());
    ++counts[index];
  }
  ~ShardLease() {
    std::lock_guard<std::mutex> hold(mutex());
    --users()[index];
  }
  ShardLease(const ShardLease&) = delete;
  ShardLease& operator=(const ShardLease&) = delete;

  std::size_t index;

 private:
  static std::mutex& mutex() {
    static std::mutex leases;
    return leases;
  }
  static std::array<std::size_t, Registry::kShards>& users() {
    static std::array<std::size_t, Registry::kShards> counts{};
    return counts;
  }
};

}  // namespace

// What a thread keeps between lookups: its shard and its last hit by name, which is valid
// only while the thread reads the snapshot it was found in. Trivial, so that reaching it
// needs no per-access initialisation check; the lease with its destructor is made once.
struct ThreadState {
  std::size_t shard;  // kShards until the lease is made
  int nestedCalls;
  std::uint64_t hitSnapshot;
  const Entry* hit;
};

namespace {

thread_local ThreadState threadStateStorage = {Registry::kShards, 0, 0, nullptr};

ThreadState& threadState() {
  ThreadState& state = threadStateStorage;
  if (state.shard == Registry::kShards) {
    thread_local const ShardLease lease;
    state.shard = lease.index;
  }
  return state;
}

std::atomic<std::uint64_t> nextSnapshotId{1};

void keepFirst(EntryPtr& slot, const EntryPtr& candidate) {
  if (!slot || candidate->order < slot->order) {
    slot = candidate;
  }
}

}  // namespace

bool boundTo(const Entry& entry, const std::type_info& type, const std::string& readableName) {
  if (entry.type) {
    return *entry.type == type;
  }
  return !entry.typeName.empty() && entry.typeName == readableName;
}

void Registry::Shard::lock() noexcept {
  int spins = 0;
  while (locked.exchange(true, std::memory_order_acquire)) {
    // Held only for a few instructions; a writer may have been preempted inside, though.
    if (++spins > 64) {
      std::this_thread::yield();
    }
  }
}

Registry::Read::Read(Registry& registry)
    : state(threadState()), shard(registry.shards[state.shard]) {
  shard.lock();
  ++shard.readers;
  current = shard.current.get();
  shard.unlock();
}

Registry::Read::~Read() {
  std::forward_list<SnapshotPtr> done;
  shard.lock();
  if (--shard.readers == 0) {
    done.swap(shard.retired);
  }
  shard.unlock();
}

const Entry* Registry::Read::findName(const std::string& name) const {
  if (state.hitSnapshot == current->id && state.hit->name == name) {
    return state.hit;
  }
  auto it = current->byName.find(name);
  if (it == current->byName.end()) {
    return nullptr;
  }
  state.hitSnapshot = current->id;
  state.hit = it->second.get();
  return state.hit;
}

int& Registry::Read::nestedCalls() const noexcept {
  return state.nestedCalls;
}

Registry::Registry() {
  auto empty = std::make_shared<Snapshot>();
  empty->id = nextSnapshotId.fetch_add(1);
  for (Shard& shard : shards) {
    shard.current = empty;
  }
}

std::forward_list<SnapshotPtr> Registry::publish() {
  auto next = std::make_shared<Snapshot>();
  next->id = nextSnapshotId.fetch_add(1);
  next->byName = entries;
  for (const auto& [name, entry] : entries) {
    if (entry->type) {
      keepFirst(next->byType[std::type_index(*entry->type)], entry);
    } else if (!entry->typeName.empty()) {
      keepFirst(next->byTypeName[entry->typeName], entry);
    }
  }
  SnapshotPtr frozen = std::move(next);
  // One list node per shard, made before any shard is touched, so that nothing below can fail.
  std::forward_list<SnapshotPtr> nodes(kShards);
  std::forward_list<SnapshotPtr> unused;
  for (Shard& shard : shards) {
    nodes.front() = frozen;
    shard.lock();
    std::swap(shard.current, nodes.front());
    // The node now holds the old snapshot: into the shard while readers use it, else out.
    std::forward_list<SnapshotPtr>& to = shard.readers > 0 ? shard.retired : unused;
    to.splice_after(to.before_begin(), nodes, nodes.before_begin());
    shard.unlock();
  }
  return unused;
}

bool Registry::insert(Entry entry, bool replace) {
  std::forward_list<SnapshotPtr> old;
  {
    std::lock_guard<std::mutex> hold(writeMutex);
    auto found = entries.find(entry.name);
    if (found != entries.end() && !replace) {
      return false;
    }
    entry.order = found != entries.end() ? found->second->order : nextOrder;
    auto shared = std::make_shared<const Entry>(std::move(entry));
    EntryPtr previous;
    if (found != entries.end()) {
      previous = std::exchange(found->second, shared);
    } else {
      found = entries.emplace(shared->name, shared).first;
    }
    try {
      old = publish();
    } catch (...) {
      if (previous) {
        found->second = std::move(previous);
      } else {
        entries.erase(found);
      }
      throw;
    }
    if (!previous) {
      ++nextOrder;
    }
  }
  return true;
}

bool Registry::eraseName(const std::string& name) {
  std::forward_list<SnapshotPtr> old;
  EntryPtr removed;
  {
    std::lock_guard<std::mutex> hold(writeMutex);
    auto found = entries.find(name);
    if (found == entries.end()) {
      return false;
    }
    removed = std::move(found->second);
    entries.erase(found);
    try {
      old = publish();
    } catch (...) {
      entries.emplace(removed->name, removed);
      throw;
    }
  }
  return true;
}

bool Registry::eraseType(const std::type_info& type) {
  const std::string readable = connector::detail::readableTypeName(type);
  std::forward_list<SnapshotPtr> old;
  std::vector<EntryPtr> removed;
  {
    std::lock_guard<std::mutex> hold(writeMutex);
    for (const auto& [name, entry] : entries) {
      if (boundTo(*entry, type, readable)) {
        removed.push_back(entry);
      }
    }
    if (removed.empty()) {
      return false;
    }
    for (const EntryPtr& entry : removed) {
      entries.erase(entry->name);
    }
    try {
      old = publish();
    } catch (...) {
      for (const EntryPtr& entry : removed) {
        entries.emplace(entry->name, entry);
      }
      throw;
    }
  }
  return true;
}

std::vector<std::string> Registry::namesOfType(const std::type_info& type) {
  const std::string readable = connector::detail::readableTypeName(type);
  Read read(*this);
  std::vector<const Entry*> bound;
  for (const auto& [name, entry] : read.snapshot().byName) {
    if (boundTo(*entry, type, readable)) {
      bound.push_back(entry.get());
    }
  }
  // The order in which lookups by message prefer them: bound by type_info, then by text.
  std::sort(bound.begin(), bound.end(), [](const Entry* a, const Entry* b) {
    return std::make_pair(a->type == nullptr, a->order) <
           std::make_pair(b->type == nullptr, b->order);
  });
  std::vector<std::string> names;
  names.reserve(bound.size());
  for (const Entry* entry : bound) {
    names.push_back(entry->name);
  }
  return names;
}

}  // namespace connector::json::detail
