#pragma once
// The serializer's table of message types, tuned so that a lookup costs next to nothing and a
// change costs the same however many names there are.
//
// Readers see three SlotMaps: name to entry, and, for lookups by message, type_info and type
// name text to the entry found for them (the first registered among those bound to it). A
// reader marks its thread as inside a read (see Reclaimer.h), looks up without any lock, calls
// the handler with no lock held and clears the mark. Writers keep the whole truth under
// `writeMutex` (each name's record, the names bound to each type in registration order), change
// the few slots that a change touches and retire what they replaced: an entry goes once no read
// that may have found it is still running, so a replaced handler may finish a call it had
// begun, and a handler that registers on its own thread sees its registration at once.
//
// Thread-safe; the caller keeps the registry alive for the length of each read. Writers throw
// std::bad_alloc at most, leaving the table as it was.
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include <connector/json/JsonSerializer.h>

#include "Reclaimer.h"
#include "SlotMap.h"

namespace connector::json::detail {

// What a dispatch needs; never changes once published.
struct Entry {
  std::string name;
  JsonSerializer::ToJson toJson;
  JsonSerializer::FromJson fromJson;
};

// What a name is bound to for lookups by message: a type_info, a readable type name given as
// text, or (neither) nothing.
struct Binding {
  const std::type_info* type = nullptr;
  std::string typeName;  // used only without `type`; empty: bound to nothing
  bool bound() const noexcept { return type || !typeName.empty(); }
  bool operator==(const Binding& other) const noexcept;
};

struct Registry {
  using Names = SlotMap<std::string, Entry>;
  using Types = SlotMap<std::type_index, Entry>;
  using TypeNames = SlotMap<std::string, Entry>;

  // A reader inside the registry: what it finds stays valid until the scope ends.
  class Read {
   public:
    explicit Read(Registry& owner)
        : registry(owner),
          state(threadStateStorage),
          slot(state.slot ? *state.slot : leaseSlot(state)) {
      enterRead(slot);
    }
    ~Read() {
      if (leaveRead(slot) && registry.reclaimer.pending()) {
        registry.releaseUnused();
      }
    }
    Read(const Read&) = delete;
    Read& operator=(const Read&) = delete;

    // The entry under `name`, or null; remembers the last name found on this thread.
    const Entry* findName(const std::string& name) const {
      const Names::Table& table = registry.names.table();
      const auto* hit = static_cast<const Names::Node*>(state.hitNode);
      if (state.hitTable != table.id || !sameText(hit->key, name)) {
        hit = table.find(name, Names::hashOf(name));
        if (!hit) {
          return nullptr;
        }
        state.hitTable = table.id;
        state.hitNode = hit;
      }
      return hit->value.load(std::memory_order_seq_cst);
    }
    // The entry found for a message of exactly `type`, by type_info, or null.
    const Entry* findType(const std::type_info& type) const {
      return registry.types.get(std::type_index(type));
    }
    // The entry found for a message whose readable type name is `typeName`, or null.
    const Entry* findTypeName(const std::string& typeName) const {
      return registry.typeNames.get(typeName);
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

    Registry& registry;
    ThreadState& state;
    ReaderSlot& slot;
  };

  Registry() = default;
  ~Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Writers. insert() installs `entry` under its name, bound to `binding`; unless `replace`,
  // only if the name is free. A replaced name keeps its place in registration order. Returns
  // whether it installed. erase*() return whether anything went.
  bool insert(Entry entry, Binding binding, bool replace);
  bool eraseName(const std::string& name);
  // Every name bound to `type`, by type_info or by its readable name.
  bool eraseType(const std::type_info& type);

  // Names bound to `type`: by type_info, then by readable name, each in registration order.
  std::vector<std::string> namesOfType(const std::type_info& type);

 private:
  // The writer's view of one name. The binding lives here rather than in the entry, so that a
  // name can be bound anew (to a type name learnt later, say) without a new entry: it leaves one
  // group, joins another and both firsts are published again, whatever the number of names.
  struct Record {
    std::shared_ptr<const Entry> entry;
    Binding binding;
    std::uint64_t order = 0;  // registration order; kept on replacement
  };
  // Names bound to one type, by registration order: the first is what lookups by message find.
  using Group = std::map<std::uint64_t, const Entry*>;

  // The group of `binding`, made if missing / which must exist. Caller holds writeMutex.
  Group& groupOf(const Binding& binding);
  Group& existingGroup(const Binding& binding) noexcept;
  // The node that lookups by message of one binding read: one of the two, by the binding's kind.
  struct Slot {
    Types::Node* type = nullptr;
    TypeNames::Node* typeName = nullptr;
  };
  // Makes sure the slot for `binding` exists (so publishFirst cannot fail); may move tables.
  // The slot returned stays valid until the next reserveSlot() or tidy().
  Slot reserveSlot(const Binding& binding, Garbage& garbage);
  // Publishes `first` at `slot`, for a group that an entry has just joined (so not empty);
  // saves publishFirst()'s look-ups. Caller holds writeMutex.
  void publishAt(const Slot& slot, const Entry* first) noexcept;
  // Publishes the first of the group of `binding` as what lookups by message find, and drops
  // the group if it is empty. Caller holds writeMutex.
  void publishFirst(const Binding& binding) noexcept;
  // Empties the tables' slack left by removals; call before reserving or finding slots.
  void tidy(Garbage& garbage);
  // Drops what no reader uses any more; called where a read ends while some is kept.
  void releaseUnused();

  std::mutex writeMutex;  // guards records, groups, nextOrder and all writes to the maps below
  std::unordered_map<std::string, Record> records;
  std::unordered_map<std::type_index, Group> typeGroups;
  std::unordered_map<std::string, Group> typeNameGroups;
  std::uint64_t nextOrder = 0;
  Reclaimer reclaimer;
  Names names;
  Types types;
  TypeNames typeNames;
};

}  // namespace connector::json::detail
