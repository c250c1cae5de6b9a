/*
 * Keeps the registered entries in a map changed under writeMutex and publishes a copy of it as a
 * snapshot for lookups. After each change publish() builds the next snapshot, swaps it in and
 * notes which threads are in the middle of a read. The replaced snapshot is retired until the
 * noted threads have moved their epochs on, which collectUnused() checks. If publish() throws, its
 * caller puts the map back, so that map and snapshot agree. Snapshots no longer needed are handed
 * to the caller, which drops them after unlocking.
 */
#include "Registry.h"

#include <connector/detail/TypeName.h>

#include <algorithm>
#include <new>
#include <utility>

namespace connector::json::detail {

namespace {

// Slots of live threads and those free for the next thread. Never destroyed: threads may end
// after static destruction has begun.
struct SlotTable {
  std::mutex mutex;
  std::vector<std::unique_ptr<ReaderSlot>> all;
  std::vector<ReaderSlot*> free;
};

SlotTable& slotTable() {
  static SlotTable* table = new SlotTable;
  return *table;
}

// Hands the thread's slot back when the thread ends, with the epoch moved on so that no writer
// waits for it.
class SlotLease {
 public:
  explicit SlotLease(ReaderSlot*& slot) : slot(slot) {}
  ~SlotLease() {
    SlotTable& table = slotTable();
    std::lock_guard<std::mutex> hold(table.mutex);
    // The release store pairs with the acquire load in collectUnused(): a writer that sees the new
    // epoch also sees that the thread's earlier reads are over.
    slot->word.store(slot->word.load(std::memory_order_relaxed) + ReaderSlot::kEpochStep,
                     std::memory_order_release);
    table.free.push_back(slot);
    slot = nullptr;
  }
  SlotLease(const SlotLease&) = delete;
  SlotLease& operator=(const SlotLease&) = delete;

 private:
  ReaderSlot*& slot;
};

std::atomic<std::uint64_t> nextSnapshotId{1};

// Several names may be bound to one type. The lowest order wins, however the map is walked:
// candidates with orders 4, 2 and 7 leave the one with 2.
void keepFirst(EntryPtr& slot, const EntryPtr& candidate) {
  if (!slot || candidate->order < slot->order) {
    slot = candidate;
  }
}

}  // namespace

ReaderSlot& leaseSlot(ThreadState& state) {
  SlotTable& table = slotTable();
  {
    std::lock_guard<std::mutex> hold(table.mutex);
    // Room for the slot's return is made now, so that a thread's end cannot fail.
    table.free.reserve(table.all.size() + 1);
    if (table.free.empty()) {
      // Slots are held by pointer, so growth of the vector moves none that a thread or a retired
      // snapshot refers to.
      table.all.push_back(std::make_unique<ReaderSlot>());
      state.slot = table.all.back().get();
    } else {
      state.slot = table.free.back();
      table.free.pop_back();
    }
  }
  // Built on the thread's first pass and destroyed when the thread ends, which returns the slot.
  // It keeps a reference to state.slot, so the state must still exist then.
  thread_local const SlotLease lease(state.slot);
  return *state.slot;
}

// An entry with a type_info is judged by that alone; the text counts only without one. An entry
// with neither matches no type and can be found by name only.
bool boundTo(const Entry& entry, const std::type_info& type, const std::string& readableName) {
  if (entry.type) {
    return *entry.type == type;
  }
  return !entry.typeName.empty() && entry.typeName == readableName;
}

const Entry* Registry::Read::findNameSlow(const std::string& name) const {
  auto it = current->byName.find(name);
  if (it == current->byName.end()) {
    return nullptr;
  }
  // Remembers the hit together with the snapshot's id. Ids come from one counter for all
  // registries, so an entry remembered from one snapshot cannot pass for another's. A miss leaves
  // the remembered hit as it was.
  state.hitSnapshot = current->id;
  state.hit = it->second.get();
  return state.hit;
}

Registry::Registry() {
  // An empty snapshot is published at once, so readers find a valid pointer before the first
  // registration.
  auto empty = std::make_shared<Snapshot>();
  empty->id = nextSnapshotId.fetch_add(1);
  owner = std::move(empty);
  current.store(owner.get());
}

Registry::~Registry() = default;

// Call with writeMutex held. It either succeeds or throws with the published snapshot unchanged,
// because all memory is claimed before the swap.
std::vector<SnapshotPtr> Registry::publish() {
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
  std::vector<SnapshotPtr> unused;
  unused.reserve(retired.size() + 1);
  retired.reserve(retired.size() + 1);
  Retired old;
  SlotTable& table = slotTable();
  {
    // The table stays locked over the swap and the scan, so no slot is added in between and the
    // room reserved for readers is enough.
    std::lock_guard<std::mutex> hold(table.mutex);
    old.readers.reserve(table.all.size());
    // Nothing below can fail.
    old.snapshot = std::exchange(owner, std::move(next));
    current.store(owner.get(), std::memory_order_seq_cst);
    // Scanned after the swap: a thread with a depth other than 0 may still be using the old
    // snapshot and is noted with its present epoch. Idle threads are not waited for.
    for (const auto& slot : table.all) {
      const std::uint64_t word = slot->word.load(std::memory_order_seq_cst);
      if ((word & ReaderSlot::kDepthMask) != 0) {
        old.readers.emplace_back(slot.get(), word & ~ReaderSlot::kDepthMask);
      }
    }
  }
  // Looks at the snapshots retired earlier and sets pending from them; the one just replaced is
  // dealt with afterwards, so pending ends up true if it has to wait.
  collectUnused(unused);
  if (old.readers.empty()) {
    unused.push_back(std::move(old.snapshot));
  } else {
    retired.push_back(std::move(old));
    pending.store(true, std::memory_order_seq_cst);
  }
  return unused;
}

// Needs writeMutex, and room in out for every retired snapshot so that push_back() cannot fail.
// Those still in use are moved to the front: of A, B and C with only B free, C takes B's place and
// the tail is erased.
void Registry::collectUnused(std::vector<SnapshotPtr>& out) {
  auto movedOn = [](const std::pair<const ReaderSlot*, std::uint64_t>& reader) {
    const std::uint64_t word = reader.first->word.load(std::memory_order_acquire);
    return (word & ~ReaderSlot::kDepthMask) != reader.second;
  };
  auto kept = retired.begin();
  for (auto it = retired.begin(); it != retired.end(); ++it) {
    if (std::all_of(it->readers.begin(), it->readers.end(), movedOn)) {
      out.push_back(std::move(it->snapshot));
    } else {
      if (kept != it) {  // a self-move would empty the list of readers
        *kept = std::move(*it);
      }
      ++kept;
    }
  }
  retired.erase(kept, retired.end());
  pending.store(!retired.empty(), std::memory_order_seq_cst);
}

void Registry::releaseUnused() {
  // Declared before the lock and so destroyed after it is released: dropping a snapshot may
  // destroy handlers, whose destructors should not run under writeMutex.
  std::vector<SnapshotPtr> unused;
  std::lock_guard<std::mutex> hold(writeMutex);
  try {
    unused.reserve(retired.size());
  } catch (const std::bad_alloc&) {
    return;  // a read's end must not fail; the next registry change tries again
  }
  collectUnused(unused);
}

bool Registry::insert(Entry entry, bool replace) {
  std::vector<SnapshotPtr> old;
  {
    std::lock_guard<std::mutex> hold(writeMutex);
    auto found = entries.find(entry.name);
    if (found != entries.end() && !replace) {
      return false;
    }
    // A replacement inherits the order of the entry it replaces, so it keeps its rank among the
    // names of its type. A new name takes nextOrder, which advances only once publishing has
    // succeeded.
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
  std::vector<SnapshotPtr> old;
  // Keeps the entry for the rollback, and past the unlocking, so that its handlers are not
  // destroyed under the lock.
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
  std::vector<SnapshotPtr> old;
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
    // Erased in a second pass, since erasing inside the loop above would invalidate its iterator.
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
  // Keeps the snapshot in place while bound holds plain pointers into it; the names are copied out
  // before it ends.
  Read read(*this);
  std::vector<const Entry*> bound;
  for (const auto& [name, entry] : read.snapshot().byName) {
    if (boundTo(*entry, type, readable)) {
      bound.push_back(entry.get());
    }
  }
  // The order in which lookups by message prefer them: bound by type_info, then by text.
  std::sort(bound.begin(), bound.end(), [](const Entry* a, const Entry* b) {
    // false sorts before true, so an entry bound by type_info with order 5 precedes one bound by
    // text with order 1.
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
