#pragma once
// The serializer's table of message types, tuned so that a lookup costs next to nothing and a
// change costs the same however many names there are.
//
// Each registered name is one Entry, which carries everything about it: what dispatch needs,
// the name's binding for lookups by message, and the writer's bookkeeping. Readers see three
// SlotMaps of entries: by name, and, for lookups by message, by type_info and by type name
// text, each of those holding the first registered of the entries bound to it. A reader marks
// its thread as inside a read (see Reclaimer.h), looks up without any lock, calls the handler
// with no lock held and clears the mark. Writers hold `writeMutex`; the entries bound alike
// are linked in registration order (a group), so that a change touches only the slots of the
// name and of its groups. A replaced or removed entry is retired: it goes once no read that may
// have found it is still running, so a replaced handler may finish a call it had begun, and a
// handler that registers on its own thread sees its registration at once.
//
// Thread-safe; the caller keeps the registry alive for the length of each read. Writers throw
// std::bad_alloc at most, leaving the table as it was. Joining a group walks past the members
// registered after the joining name, so a fresh name (the last so far) joins at once.
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include <connector/json/JsonSerializer.h>

#include "Reclaimer.h"
#include "SlotMap.h"

namespace connector::json::detail {

// What a name is bound to for lookups by message: a type_info, a readable type name given as
// text, or (neither) nothing.
struct Binding {
  const std::type_info* type = nullptr;
  std::string typeName;  // used only without `type`; empty: bound to nothing
  bool bound() const noexcept { return type || !typeName.empty(); }
  bool operator==(const Binding& other) const noexcept;
};

// One registered name. What readers use never changes once published; the writer's fields
// change under the writer lock only, and so does the binding of an entry bound to nothing when
// it learns a type name (only lookups by message read a binding, and they reach the entry only
// after that). Aligned so that the tables' slots have room for a tag.
struct alignas(16) Entry final : Retired {
  std::string name;
  JsonSerializer::ToJson toJson;
  JsonSerializer::FromJson fromJson;
  std::size_t nameHash = 0;
  Binding binding;
  std::size_t bindingHash = 0;  // of the type_info or of the text, whichever binds
  // The writer's: registration order (kept on replacement), and the neighbours in the group of
  // the binding. The group's first links back to its last; the last links on to nothing.
  std::uint64_t order = 0;
  Entry* earlier = nullptr;
  Entry* later = nullptr;
};

struct ByName {
  using Key = std::string;
  static bool same(const Entry& entry, const std::string& key) noexcept {
    return entry.name == key;
  }
  static std::size_t hashOf(const Entry& entry) noexcept { return entry.nameHash; }
};
struct ByType {
  using Key = std::type_info;
  static bool same(const Entry& entry, const std::type_info& key) noexcept {
    return *entry.binding.type == key;
  }
  static std::size_t hashOf(const Entry& entry) noexcept { return entry.bindingHash; }
};
struct ByTypeName {
  using Key = std::string;
  static bool same(const Entry& entry, const std::string& key) noexcept {
    return entry.binding.typeName == key;
  }
  static std::size_t hashOf(const Entry& entry) noexcept { return entry.bindingHash; }
};

inline std::size_t hashOfText(const std::string& text) noexcept {
  return std::hash<std::string>{}(text);
}
inline std::size_t hashOfType(const std::type_info& type) noexcept {
  return std::type_index(type).hash_code();
}

struct Registry {
  using Names = SlotMap<Entry, ByName>;
  using Types = SlotMap<Entry, ByType>;
  using TypeNames = SlotMap<Entry, ByTypeName>;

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

    // The entry under `name`, or null; remembers where the last name found on this thread was.
    const Entry* findName(const std::string& name) const {
      const Names::Table& table = registry.names.table();
      if (state.hitTable == table.id) {
        const Entry* hit = Names::Table::valueAt(*static_cast<const Names::Slot*>(state.hitSlot));
        if (hit && sameText(hit->name, name)) {
          return hit;
        }
      }
      const Entry* found = nullptr;
      const Names::Slot* at = table.find(name, hashOfText(name), found);
      if (!at) {
        return nullptr;
      }
      state.hitTable = table.id;
      state.hitSlot = at;
      return found;
    }
    // The entry found for a message of exactly `type`, by type_info, or null.
    const Entry* findType(const std::type_info& type) const {
      return registry.types.get(type, hashOfType(type));
    }
    // The entry found for a message whose readable type name is `typeName`, or null.
    const Entry* findTypeName(const std::string& typeName) const {
      return registry.typeNames.get(typeName, hashOfText(typeName));
    }
    // The entry found for a message of `type`, whose readable name is `typeName`, as the writer
    // lock sees it, or null. The two lock-free lookups above read two tables that a change of a
    // binding's kind updates one after the other, so both may miss a name that was bound
    // throughout; only a miss of both needs this.
    const Entry* findMessageTypeExclusive(const std::type_info& type,
                                          const std::string& typeName) const {
      return registry.findMessageType(type, typeName);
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

  Registry();
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Writers. insert() installs the handlers under `name`, bound to `binding`; unless `replace`,
  // only if the name is free (and then takes nothing from the functions). A replaced name keeps
  // its place in registration order. A name that is taken, bound to nothing, learns a readable
  // type name that a conditional insert brings (its functions stay) in one change, so that a
  // lookup by name never misses it. Returns whether it installed. erase*() return whether
  // anything went.
  bool insert(const std::string& name, Binding&& binding, JsonSerializer::ToJson&& toJson,
              JsonSerializer::FromJson&& fromJson, bool replace);
  bool eraseName(const std::string& name);
  // Every name bound to `type`, by type_info or by its readable name.
  bool eraseType(const std::type_info& type);

  // Names bound to `type`: by type_info, then by readable name, each in registration order.
  std::vector<std::string> namesOfType(const std::type_info& type);

  // Around fork(): the writer lock is held across it, so that the child finds it free.
  void lockForFork() { writeMutex.lock(); }
  void unlockAfterFork() { writeMutex.unlock(); }

  // What a lookup by message of `type` (readable as `typeName`) finds, under the writer lock.
  const Entry* findMessageType(const std::type_info& type, const std::string& typeName);

 private:
  // The first of the group of `binding`, or null. Caller holds writeMutex, as for all below.
  Entry* firstOf(const Binding& binding, std::size_t hash) noexcept;
  // Publishes `first` as what lookups by message of its binding find.
  void publishFirst(Entry& first) noexcept;
  // Makes sure that `binding` can get a group without failing.
  void reserveGroup(const Binding& binding, Reclaimer::Change& change);
  // `entry` enters the group of its binding at its place in registration order / leaves it /
  // `added` takes the place of `replaced`, bound alike and of the same order.
  void join(Entry& entry) noexcept;
  void leave(Entry& entry) noexcept;
  void takePlace(Entry& replaced, Entry& added) noexcept;
  // `entry`, bound to nothing, becomes bound to `typeName` (of hash `hash`).
  void learnTypeName(Entry& entry, std::string&& typeName, std::size_t hash, RetiredList& dropped);
  // Gives back the tables' room left by removals; call before reserving.
  void tidy(Reclaimer::Change& change);
  // Drops what no reader uses any more; called where a read ends while some is kept.
  void releaseUnused();

  // Guards nextOrder, the entries' writer fields and all writes below; held across fork().
  std::mutex writeMutex;
  std::uint64_t nextOrder = 0;
  Reclaimer reclaimer;
  Names names;  // owns the entries in it
  Types types;
  TypeNames typeNames;
};

}  // namespace connector::json::detail
