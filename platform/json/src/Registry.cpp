/*
 * Carries out the changes to a table of named handlers, each optionally bound to a message type,
 * and keeps its locks usable across fork(). A change hashes its keys, takes the writer lock, looks
 * up the entries concerned, reserves room, retires what goes and then commits stores that cannot
 * fail. Entries bound alike form a list in registration order whose first member is the one
 * published to lookups by message, so joining, leaving or replacing a member must keep both list
 * and published slot right. Retired entries and the handlers in them are dropped only after the
 * lock is released.
 */
#include "Registry.h"

#include <pthread.h>

#include <algorithm>
#include <memory>
#include <utility>

#include <connector/detail/TypeName.h>

namespace connector::json::detail {

// Types compare by value, since one type may have several type_info objects across shared
// libraries. A typed binding never equals a text one, even if the text names that type: they live
// in different tables.
bool Binding::operator==(const Binding& other) const noexcept {
  if (type || other.type) {
    return type && other.type && *type == *other.type;
  }
  return typeName == other.typeName;
}

namespace {

// Every live registry, so that fork() can hold their writer locks: a child forked while another
// thread held one would otherwise wait for it for ever. Lock order: `mutex`, then the registries'
// writer locks, then the reader slots' lock.
struct LiveRegistries {
  std::mutex mutex;
  std::vector<Registry*> all;
};

LiveRegistries& liveRegistries() {
  static LiveRegistries* live = new LiveRegistries;  // never destroyed: fork may come late
  return *live;
}

void unlockAfterFork(bool child) {
  LiveRegistries& live = liveRegistries();
  if (child) {
    forgetOtherThreadsAfterFork();
  } else {
    unlockSlotsAfterFork();
  }
  // The list is still locked here, so these are exactly the registries that were locked before the
  // fork.
  for (Registry* registry : live.all) {
    registry->unlockAfterFork();
  }
  live.mutex.unlock();
}

[[maybe_unused]] const int forkHandlers = pthread_atfork(
    [] {
      LiveRegistries& live = liveRegistries();
      live.mutex.lock();
      for (Registry* registry : live.all) {
        registry->lockForFork();
      }
      lockSlotsForFork();
    },
    [] { unlockAfterFork(false); }, [] { unlockAfterFork(true); });

}  // namespace

Registry::Registry() {
  LiveRegistries& live = liveRegistries();
  std::lock_guard<std::mutex> hold(live.mutex);
  live.all.push_back(this);
}

Registry::~Registry() {
  {
    // Leaves the list first, so that a fork cannot lock a registry being destroyed; the inner
    // scope frees the list's lock before any handler is destroyed.
    LiveRegistries& live = liveRegistries();
    std::lock_guard<std::mutex> hold(live.mutex);
    live.all.erase(std::find(live.all.begin(), live.all.end(), this));
  }
  // An entry sits in this table exactly once, while the other two only point at some of the same
  // entries, so deleting through them too would free entries twice.
  names.forEach([](Entry* entry) { delete entry; });
}

// `hash` must be of the kind the binding uses. Callers check bound() first, as an unbound binding
// would be looked up as empty text.
Entry* Registry::firstOf(const Binding& binding, std::size_t hash) noexcept {
  return binding.type ? types.find(*binding.type, hash) : typeNames.find(binding.typeName, hash);
}

// If the group already has a slot, this overwrites it, because all members have equal keys; a new
// group takes the room reserved beforehand.
void Registry::publishFirst(Entry& first) noexcept {
  if (first.binding.type) {
    types.put(*first.binding.type, first.bindingHash, &first);
  } else {
    typeNames.put(first.binding.typeName, first.bindingHash, &first);
  }
}

void Registry::reserveGroup(const Binding& binding, Reclaimer::Change& change) {
  if (binding.type) {
    types.reserve(change);
  } else {
    typeNames.reserve(change);
  }
}

void Registry::join(Entry& entry) noexcept {
  Entry* first = firstOf(entry.binding, entry.bindingHash);
  if (!first) {
    // A lone member is its own last, so first->earlier can be followed without a null check.
    entry.earlier = &entry;
    entry.later = nullptr;
    publishFirst(entry);
    return;
  }
  // From the last back to the member registered before `entry`: none for a fresh name.
  Entry* before = first->earlier;
  // With orders 2, 5, 9 in the group and 4 entering, the walk starts at 9, passes 5 and stops at
  // 2, so the entry goes between 2 and 5. With 1 entering it runs off the front and the entry
  // becomes the first.
  while (before && before->order > entry.order) {
    before = before == first ? nullptr : before->earlier;
  }
  if (!before) {
    entry.earlier = first->earlier;
    entry.later = first;
    first->earlier = &entry;
    publishFirst(entry);
    return;
  }
  entry.earlier = before;
  entry.later = before->later;
  (before->later ? before->later->earlier : first->earlier) = &entry;
  before->later = &entry;
}

void Registry::leave(Entry& entry) noexcept {
  Entry* first = firstOf(entry.binding, entry.bindingHash);
  if (&entry == first) {
    if (Entry* next = entry.later) {
      // The new first inherits the link to the last. In a group of two that link is `next` itself,
      // which leaves it properly alone.
      next->earlier = entry.earlier;
      publishFirst(*next);
    } else if (entry.binding.type) {
      types.erase(*entry.binding.type, entry.bindingHash);
    } else {
      typeNames.erase(entry.binding.typeName, entry.bindingHash);
    }
    return;
  }
  entry.earlier->later = entry.later;
  (entry.later ? entry.later->earlier : first->earlier) = entry.earlier;
}

// Swapping in place needs no walk, and the group's key never disappears, as it would if a lone
// member left and its successor then joined.
void Registry::takePlace(Entry& replaced, Entry& added) noexcept {
  Entry* first = firstOf(replaced.binding, replaced.bindingHash);
  added.later = replaced.later;
  if (&replaced == first) {
    added.earlier = replaced.earlier == &replaced ? &added : replaced.earlier;
  } else {
    added.earlier = replaced.earlier;
    replaced.earlier->later = &added;
  }
  if (replaced.later) {
    replaced.later->earlier = &added;
  } else if (&replaced != first) {
    first->earlier = &added;
  }
  if (&replaced == first) {
    publishFirst(added);
  }
}

void Registry::tidy(Reclaimer::Change& change) {
  // A table of 256 slots holding 15 values is rebuilt, as 15 * 16 = 240 is below 256, and gets 64
  // slots; with 16 values it stays.
  names.tidy(change);
  types.tidy(change);
  typeNames.tidy(change);
}

bool Registry::insert(const std::string& name, Binding&& binding, JsonSerializer::ToJson&& toJson,
                      JsonSerializer::FromJson&& fromJson, bool replace) {
  const std::size_t nameHash = hashOfText(name);
  const std::size_t bindingHash = binding.type      ? hashOfType(*binding.type)
                                  : binding.bound() ? hashOfText(binding.typeName)
                                                    : 0;
  // Declared before the lock, so that they go after it is released: dropping a handler may run
  // code that comes back here.
  RetiredList dropped;
  std::unique_ptr<Entry> added;
  std::lock_guard<std::mutex> hold(writeMutex);
  Entry* const replaced = names.find(name, nameHash);
  if (replaced && !replace) {
    // Only text can be learned this way; a conditional insert that brings a type_info leaves the
    // existing entry unbound.
    if (!replaced->binding.bound() && binding.bound() && !binding.type) {
      learnTypeName(*replaced, std::move(binding.typeName), bindingHash, dropped);
    }
    return false;
  }
  added = std::make_unique<Entry>();
  added->name = name;
  added->nameHash = nameHash;
  added->toJson = std::move(toJson);
  added->fromJson = std::move(fromJson);
  added->binding = std::move(binding);
  added->bindingHash = bindingHash;
  // nextOrder itself advances only in the commit, so an insert that throws uses up no number.
  added->order = replaced ? replaced->order : nextOrder;
  // All that may fail comes first: room in the tables the change adds keys to.
  Reclaimer::Change change(reclaimer, dropped);
  tidy(change);
  // A replacement reuses the slot its name already has, so it needs no room here.
  if (!replaced) {
    names.reserve(change);
  }
  if (added->binding.bound()) {
    reserveGroup(added->binding, change);
  }
  Entry& entry = *added.release();
  if (replaced) {
    change.retire(replaced);
  }
  change.commit([&]() noexcept {
    // Two unbound bindings also compare equal, hence the bound() test: they have no group in which
    // to take a place.
    if (replaced && entry.binding.bound() && entry.binding == replaced->binding) {
      takePlace(*replaced, entry);
    } else {
      if (replaced && replaced->binding.bound()) {
        leave(*replaced);
      }
      if (entry.binding.bound()) {
        // A replaced name keeps its old order in the new group too, so it may land ahead of
        // members already there and become the first.
        join(entry);
      }
    }
    names.put(entry.name, entry.nameHash, &entry);
    nextOrder += replaced ? 0 : 1;
  });
  return true;
}

void Registry::learnTypeName(Entry& entry, std::string&& typeName, std::size_t hash,
                             RetiredList& dropped) {
  Reclaimer::Change change(reclaimer, dropped);
  tidy(change);
  typeNames.reserve(change);
  // Readers by name never look at the binding, and readers by text reach the entry only through
  // the store that joins it to its group, after the binding is written.
  change.commit([&]() noexcept {
    entry.binding.typeName = std::move(typeName);
    entry.bindingHash = hash;
    // The entry may be older than the members already bound to this text, in which case it becomes
    // the one that lookups find.
    join(entry);
  });
}

bool Registry::eraseName(const std::string& name) {
  const std::size_t nameHash = hashOfText(name);
  RetiredList dropped;
  std::lock_guard<std::mutex> hold(writeMutex);
  Entry* const removed = names.find(name, nameHash);
  if (!removed) {
    return false;
  }
  Reclaimer::Change change(reclaimer, dropped);
  tidy(change);
  // Retiring does not destroy the entry, so the commit can still read its links, name and hash.
  change.retire(removed);
  change.commit([&]() noexcept {
    if (removed->binding.bound()) {
      leave(*removed);
    }
    names.erase(removed->name, removed->nameHash);
  });
  return true;
}

bool Registry::eraseType(const std::type_info& type) {
  const std::size_t typeHash = hashOfType(type);
  const std::string readable = connector::detail::readableTypeName(type);
  const std::size_t readableHash = hashOfText(readable);
  RetiredList dropped;
  std::lock_guard<std::mutex> hold(writeMutex);
  Entry* const typed = types.find(type, typeHash);
  Entry* const texted = typeNames.find(readable, readableHash);
  if (!typed && !texted) {
    return false;
  }
  Reclaimer::Change change(reclaimer, dropped);
  tidy(change);
  // Retiring links the entries apart from their groups, which stay walkable.
  for (Entry* first : {typed, texted}) {
    for (Entry* entry = first; entry; entry = entry->later) {
      change.retire(entry);
    }
  }
  change.commit([&]() noexcept {
    for (Entry* first : {typed, texted}) {
      for (Entry* entry = first; entry; entry = entry->later) {
        // The whole group goes, so its links are left alone; calling leave() for each member would
        // publish the next one as first, only to remove it in turn.
        names.erase(entry->name, entry->nameHash);
      }
    }
    if (typed) {
      types.erase(type, typeHash);
    }
    if (texted) {
      typeNames.erase(readable, readableHash);
    }
  });
  return true;
}

std::vector<std::string> Registry::namesOfType(const std::type_info& type) {
  const std::size_t typeHash = hashOfType(type);
  const std::string readable = connector::detail::readableTypeName(type);
  const std::size_t readableHash = hashOfText(readable);
  std::vector<std::string> result;
  // A reader's mark would not be enough here: the walk follows `later`, which writers change under
  // this lock.
  std::lock_guard<std::mutex> hold(writeMutex);
  for (const Entry* first : {types.find(type, typeHash), typeNames.find(readable, readableHash)}) {
    for (const Entry* entry = first; entry; entry = entry->later) {
      result.push_back(entry->name);
    }
  }
  return result;
}

const Entry* Registry::findMessageType(const std::type_info& type, const std::string& typeName) {
  std::lock_guard<std::mutex> hold(writeMutex);
  // A type_info binding wins over a text one, whichever was registered first. The result outlives
  // the lock only because the caller is inside a read.
  if (const Entry* entry = types.find(type, hashOfType(type))) {
    return entry;
  }
  return typeNames.find(typeName, hashOfText(typeName));
}

void Registry::releaseUnused() {
  // Destroyed after `hold`, so a handler whose destruction calls back into the registry does not
  // block on a lock its own thread holds.
  RetiredList dropped;
  std::lock_guard<std::mutex> hold(writeMutex);
  reclaimer.collect(dropped);
}

}  // namespace connector::json::detail
