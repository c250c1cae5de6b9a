#pragma once
// A hash map from keys to atomic pointer slots, for one writer at a time and any number of
// readers that take no lock.
//
// A key's node stays where it is for as long as its table is the current one: a writer changes
// what a key stands for by storing into the node's slot, never by moving the node, and removing
// a key empties its slot (the empty node is reused if the key comes back). New nodes are linked
// at the head of their bucket, fully built before they are reachable, so a reader walking a
// chain always sees whole nodes. Only when the table has to grow, or has become mostly empty
// nodes, does the writer build a new table holding the keys that have values, publish it and
// hand the old one over as garbage; a reader still in the old table sees the values it had as
// of that moment. So adding, changing and removing a key cost the same whatever the size of
// the map (growing is paid for by the additions since the last growth).
//
// Readers must be inside a read of the owner's Reclaimer from before they load the table until
// they are done with its nodes and values; slots are loaded seq_cst for that reason. Writers
// hold the owner's writer lock; slot() throws std::bad_alloc at most and leaves the map's
// contents as they were.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "Reclaimer.h"

namespace connector::json::detail {

// Unique in the process, so that a table can be told apart from one that later took its
// address.
inline std::atomic<std::uint64_t> nextTableId{1};

template <class Key, class Value, class Hash = std::hash<Key>>
class SlotMap {
 public:
  struct Node {
    Node(const Key& nodeKey, std::size_t keyHash, Node* nextNode)
        : key(nodeKey), hash(keyHash), next(nextNode) {}
    const Key key;
    const std::size_t hash;
    Node* const next;
    std::atomic<const Value*> value{nullptr};  // null: the key stands for nothing
  };

  class Table {
   public:
    explicit Table(std::size_t bucketCount)
        : id(nextTableId.fetch_add(1, std::memory_order_relaxed)),
          mask(bucketCount - 1),
          buckets(new std::atomic<Node*>[bucketCount]()) {
      nodes.reserve(bucketCount);
    }

    // Readers: the node of `key`, or null.
    const Node* find(const Key& key, std::size_t hash) const noexcept {
      for (const Node* node = buckets[hash & mask].load(std::memory_order_acquire); node;
           node = node->next) {
        if (node->hash == hash && node->key == key) {
          return node;
        }
      }
      return nullptr;
    }

    const std::uint64_t id;

   private:
    friend class SlotMap;
    Node* find(const Key& key, std::size_t hash) noexcept {
      return const_cast<Node*>(static_cast<const Table&>(*this).find(key, hash));
    }
    // Caller holds the writer lock and has checked that `key` has no node.
    Node& add(const Key& key, std::size_t hash) {
      std::atomic<Node*>& bucket = buckets[hash & mask];
      nodes.push_back(std::make_unique<Node>(key, hash, bucket.load(std::memory_order_relaxed)));
      bucket.store(nodes.back().get(), std::memory_order_release);
      return *nodes.back();
    }
    std::size_t bucketCount() const noexcept { return mask + 1; }

    const std::size_t mask;
    const std::unique_ptr<std::atomic<Node*>[]> buckets;
    std::vector<std::unique_ptr<Node>> nodes;  // all of them; the writer's
    std::size_t used = 0;                      // nodes holding a value; the writer's
  };

  SlotMap() : owner(std::make_shared<Table>(kMinBuckets)), current(owner.get()) {}
  SlotMap(const SlotMap&) = delete;
  SlotMap& operator=(const SlotMap&) = delete;

  static std::size_t hashOf(const Key& key) noexcept(noexcept(Hash{}(key))) { return Hash{}(key); }

  // Readers: the table to look keys up in, valid until the read ends.
  const Table& table() const noexcept { return *current.load(std::memory_order_seq_cst); }
  // Readers: what `key` stands for, or null.
  const Value* get(const Key& key) const noexcept(noexcept(Hash{}(key))) {
    const Node* node = table().find(key, hashOf(key));
    return node ? node->value.load(std::memory_order_seq_cst) : nullptr;
  }

  // Writers: makes sure that `key` has a node, so that a later store() cannot fail. May move
  // to a new table, the old one going to `garbage`: nodes found before are then stale.
  // Returns the node, which stays valid for storeAt() until this map is next reserved or tidied.
  Node& reserve(const Key& key, Garbage& garbage) {
    const std::size_t hash = hashOf(key);
    if (Node* node = owner->find(key, hash)) {
      return *node;
    }
    if (owner->nodes.size() >= owner->bucketCount()) {
      rebuild(bucketsFor(owner->used + 1), garbage);
    }
    return owner->add(key, hash);
  }

  // Writers: rebuilds a table left mostly of empty nodes by removals, so that a map that
  // shrank gives its memory back; the old table goes to `garbage`. Call it before finding nodes.
  void tidy(Garbage& garbage) {
    if (owner->bucketCount() > kMinBuckets && owner->used * 8 < owner->bucketCount()) {
      rebuild(bucketsFor(owner->used), garbage);
    }
  }

  // Writers: publishes what `key` stands for. A key given a value must have a node (see
  // reserve()); one without a node stands for nothing already.
  void store(const Key& key, const Value* value) noexcept(noexcept(Hash{}(key))) {
    if (Node* node = find(key)) {
      storeAt(*node, value);
    }
  }

  // Writers: store() into a node that reserve() returned, without looking the key up again.
  void storeAt(Node& node, const Value* value) noexcept {
    const Value* before = node.value.load(std::memory_order_relaxed);
    owner->used +=
        static_cast<std::size_t>(value != nullptr) - static_cast<std::size_t>(before != nullptr);
    node.value.store(value, std::memory_order_seq_cst);
  }

 private:
  static constexpr std::size_t kMinBuckets = 16;

  // Writers: the node of `key` in the current table, or null.
  Node* find(const Key& key) noexcept(noexcept(Hash{}(key))) {
    return owner->find(key, hashOf(key));
  }

  // Room for twice `count` keys: growing again takes at least as many additions as the rebuild
  // copies.
  static std::size_t bucketsFor(std::size_t count) noexcept {
    std::size_t buckets = kMinBuckets;
    while (buckets < 2 * count) {
      buckets *= 2;
    }
    return buckets;
  }

  void rebuild(std::size_t bucketCount, Garbage& garbage) {
    garbage.emplace_back();  // room for the old table, so that nothing fails once it is replaced
    try {
      auto next = std::make_shared<Table>(bucketCount);
      for (const auto& node : owner->nodes) {
        if (const Value* value = node->value.load(std::memory_order_relaxed)) {
          next->add(node->key, node->hash).value.store(value, std::memory_order_relaxed);
          ++next->used;
        }
      }
      // The new table's contents become visible with it: its readers acquire the pointer.
      current.store(next.get(), std::memory_order_seq_cst);
      garbage.back() = std::exchange(owner, std::move(next));
    } catch (...) {
      garbage.pop_back();
      throw;
    }
  }

  std::shared_ptr<Table> owner;  // keeps `current` alive
  // What every lookup reads first, on a line of its own so that writers' work elsewhere does
  // not take it from the readers' caches.
  alignas(64) std::atomic<const Table*> current;
};

}  // namespace connector::json::detail
