#include "Registry.h"

#include <connector/detail/TypeName.h>

#include <algorithm>
#include <atomic>
#include <utility>

namespace connector::json::detail {

namespace {

// Threads take shards in turn, so up to kShards threads never share one.
std::size_t shardOfThisThread() {
  static std::atomic<std::size_t> nextShard{0};
  thread_local const std::size_t shard =
      nextShard.fetch_add(1, std::memory_order_relaxed) % Registry::kShards;
  return shard;
}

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

Registry::Registry() {
  auto empty = std::make_shared<const Pin>(Pin{std::make_shared<const Snapshot>()});
  for (Shard& shard : shards) {
    shard.pin = std::make_shared<const Pin>(*empty);
  }
}

std::shared_ptr<const Pin> Registry::pin() {
  Shard& shard = shards[shardOfThisThread()];
  std::lock_guard<std::mutex> hold(shard.mutex);
  return shard.pin;
}

std::vector<std::shared_ptr<const Pin>> Registry::publish() {
  auto next = std::make_shared<Snapshot>();
  next->byName = entries;
  for (const auto& [name, entry] : entries) {
    if (entry->type) {
      keepFirst(next->byType[std::type_index(*entry->type)], entry);
    } else if (!entry->typeName.empty()) {
      keepFirst(next->byTypeName[entry->typeName], entry);
    }
  }
  std::shared_ptr<const Snapshot> frozen = std::move(next);
  // Allocate every pin before touching a shard, so that a failure changes nothing.
  std::vector<std::shared_ptr<const Pin>> pins;
  pins.reserve(kShards);
  for (std::size_t i = 0; i < kShards; ++i) {
    pins.push_back(std::make_shared<const Pin>(Pin{frozen}));
  }
  for (std::size_t i = 0; i < kShards; ++i) {
    std::lock_guard<std::mutex> hold(shards[i].mutex);
    std::swap(shards[i].pin, pins[i]);
  }
  return pins;
}

bool Registry::insert(Entry entry, bool replace) {
  std::vector<std::shared_ptr<const Pin>> old;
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
  std::vector<std::shared_ptr<const Pin>> old;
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
  std::vector<std::shared_ptr<const Pin>> old;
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
  std::shared_ptr<const Pin> current = pin();
  std::vector<const Entry*> bound;
  for (const auto& [name, entry] : current->snapshot->byName) {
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
