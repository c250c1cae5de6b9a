#include "Registry.h"

#include <utility>

#include <connector/detail/TypeName.h>

namespace connector::json::detail {

bool Binding::operator==(const Binding& other) const noexcept {
  if (type || other.type) {
    return type && other.type && *type == *other.type;
  }
  return typeName == other.typeName;
}

Registry::Group& Registry::groupOf(const Binding& binding) {
  return binding.type ? typeGroups[std::type_index(*binding.type)]
                      : typeNameGroups[binding.typeName];
}

Registry::Group& Registry::existingGroup(const Binding& binding) noexcept {
  return binding.type ? typeGroups.find(std::type_index(*binding.type))->second
                      : typeNameGroups.find(binding.typeName)->second;
}

Registry::Slot Registry::reserveSlot(const Binding& binding, Garbage& garbage) {
  Slot slot;
  if (binding.type) {
    slot.type = &types.reserve(std::type_index(*binding.type), garbage);
  } else {
    slot.typeName = &typeNames.reserve(binding.typeName, garbage);
  }
  return slot;
}

void Registry::publishAt(const Slot& slot, const Entry* first) noexcept {
  if (slot.type) {
    types.storeAt(*slot.type, first);
  } else {
    typeNames.storeAt(*slot.typeName, first);
  }
}

void Registry::publishFirst(const Binding& binding) noexcept {
  if (binding.type) {
    const std::type_index key(*binding.type);
    auto group = typeGroups.find(key);
    types.store(key, group->second.empty() ? nullptr : group->second.begin()->second);
    if (group->second.empty()) {
      typeGroups.erase(group);
    }
  } else {
    auto group = typeNameGroups.find(binding.typeName);
    typeNames.store(binding.typeName,
                    group->second.empty() ? nullptr : group->second.begin()->second);
    if (group->second.empty()) {
      typeNameGroups.erase(group);
    }
  }
}

void Registry::tidy(Garbage& garbage) {
  names.tidy(garbage);
  types.tidy(garbage);
  typeNames.tidy(garbage);
}

bool Registry::insert(Entry entry, Binding binding, bool replace) {
  // Declared before the lock, so that they go after it is released: dropping a handler may run
  // code that comes back here.
  Reclaimer::Batches dropped;
  std::shared_ptr<const Entry> added;
  std::lock_guard<std::mutex> hold(writeMutex);
  // One look-up finds the name or makes its record; a fresh record that the change below fails
  // to complete goes again, so the table is left as it was.
  // Not a structured binding: lambdas below capture these, which C++17 forbids for those.
  const auto emplaced = records.try_emplace(entry.name);
  const auto found = emplaced.first;
  const bool fresh = emplaced.second;
  if (!fresh && !replace) {
    return false;
  }
  struct FreshRecord {
    std::unordered_map<std::string, Record>& records;
    std::unordered_map<std::string, Record>::iterator at;
    bool armed;
    ~FreshRecord() {
      if (armed) {
        records.erase(at);
      }
    }
  } undo{records, found, fresh};
  added = std::make_shared<const Entry>(std::move(entry));
  Reclaimer::Change change(reclaimer, dropped);
  Garbage& garbage = change.garbage();
  tidy(garbage);
  Names::Node& nameSlot = names.reserve(added->name, garbage);
  Slot slot;
  if (binding.bound()) {
    slot = reserveSlot(binding, garbage);
  }
  const std::uint64_t order = fresh ? nextOrder : found->second.order;
  if (!fresh) {
    garbage.push_back(found->second.entry);
  }
  Record& record = found->second;
  // A replacement bound as before keeps its place in its group; otherwise the entry joins the
  // group of its binding now and leaves its old one on commit.
  const bool stays = !fresh && binding.bound() && record.binding == binding;
  Group* joined = nullptr;  // references into the groups' map survive its other changes
  if (binding.bound() && !stays) {
    joined = &groupOf(binding);
    joined->emplace(order, added.get());
  }
  undo.armed = false;
  change.commit([&]() noexcept {
    if (stays) {
      existingGroup(binding).find(order)->second = added.get();
      publishFirst(binding);
    } else {
      if (record.binding.bound()) {
        existingGroup(record.binding).erase(order);
        publishFirst(record.binding);
      }
      if (joined) {
        publishAt(slot, joined->begin()->second);
      }
    }
    names.storeAt(nameSlot, added.get());
    record.entry = std::move(added);
    record.binding = std::move(binding);
    record.order = order;
    nextOrder += fresh ? 1 : 0;
  });
  return true;
}

bool Registry::eraseName(const std::string& name) {
  Reclaimer::Batches dropped;
  std::lock_guard<std::mutex> hold(writeMutex);
  auto found = records.find(name);
  if (found == records.end()) {
    return false;
  }
  Reclaimer::Change change(reclaimer, dropped);
  tidy(change.garbage());
  change.garbage().push_back(found->second.entry);
  change.commit([&]() noexcept {
    const Record& record = found->second;
    if (record.binding.bound()) {
      existingGroup(record.binding).erase(record.order);
      publishFirst(record.binding);
    }
    names.store(name, nullptr);
    records.erase(found);
  });
  return true;
}

bool Registry::eraseType(const std::type_info& type) {
  const Binding byType{&type, {}};
  const Binding byText{nullptr, connector::detail::readableTypeName(type)};
  Reclaimer::Batches dropped;
  std::lock_guard<std::mutex> hold(writeMutex);
  std::vector<const Binding*> bindings;
  const auto typed = typeGroups.find(std::type_index(type));
  if (typed != typeGroups.end()) {
    bindings.push_back(&byType);
  }
  const auto texted = typeNameGroups.find(byText.typeName);
  if (texted != typeNameGroups.end()) {
    bindings.push_back(&byText);
  }
  if (bindings.empty()) {
    return false;
  }
  Reclaimer::Change change(reclaimer, dropped);
  Garbage& garbage = change.garbage();
  tidy(garbage);
  std::vector<const std::string*> removed;
  for (const Binding* binding : bindings) {
    for (const auto& [order, entry] : existingGroup(*binding)) {
      removed.push_back(&entry->name);
      garbage.push_back(records.find(entry->name)->second.entry);
    }
  }
  change.commit([&]() noexcept {
    for (const std::string* name : removed) {
      names.store(*name, nullptr);
      records.erase(*name);  // the entry, and so the name, lives on in the garbage
    }
    for (const Binding* binding : bindings) {
      existingGroup(*binding).clear();
      publishFirst(*binding);
    }
  });
  return true;
}

std::vector<std::string> Registry::namesOfType(const std::type_info& type) {
  const std::string readable = connector::detail::readableTypeName(type);
  std::vector<std::string> result;
  auto add = [&result](const auto& groups, const auto& key) {
    auto group = groups.find(key);
    if (group != groups.end()) {
      for (const auto& [order, entry] : group->second) {
        result.push_back(entry->name);
      }
    }
  };
  std::lock_guard<std::mutex> hold(writeMutex);
  add(typeGroups, std::type_index(type));
  add(typeNameGroups, readable);
  return result;
}

void Registry::releaseUnused() {
  Reclaimer::Batches dropped;
  std::lock_guard<std::mutex> hold(writeMutex);
  reclaimer.collect(dropped);
}

}  // namespace connector::json::detail
