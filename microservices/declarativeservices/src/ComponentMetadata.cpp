#include "ComponentMetadata.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string_view>

#include "cppmicroservices/Any.h"
#include "cppmicroservices/LDAPFilter.h"

namespace cppmicroservices::scrimpl {

namespace {
struct Malformed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

const Any* Find(const AnyMap& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

template <class T>
const T* Typed(const AnyMap& map, const std::string& key, const char* typeName) {
  const Any* value = Find(map, key);
  if (value == nullptr) {
    return nullptr;
  }
  const T* typed = any_cast<T>(value);
  if (typed == nullptr) {
    throw Malformed("\"" + key + "\" must be " + typeName);
  }
  return typed;
}

std::string RequiredString(const AnyMap& map, const std::string& key) {
  const auto* text = Typed<std::string>(map, key, "a string");
  if (text == nullptr || text->empty()) {
    throw Malformed("\"" + key + "\" is missing or empty");
  }
  return *text;
}

// Whether the last of `items` has the name of one before it. A component has a few references
// and a bundle mostly a few components: a search is cheaper than building a set for each.
template <class T>
bool IsDuplicate(const std::vector<T>& items, std::string T::*name) {
  const std::string& last = items.back().*name;
  return std::any_of(items.begin(), items.end() - 1,
                     [&](const T& item) { return item.*name == last; });
}

ReferenceMetadata ReadReference(const Any& item) {
  const auto* map = any_cast<AnyMap>(&item);
  if (map == nullptr) {
    throw Malformed("a reference must be an object");
  }
  ReferenceMetadata ref;
  ref.name = RequiredString(*map, "name");
  ref.interfaceName = RequiredString(*map, "interface");
  if (const auto* cardinality = Typed<std::string>(*map, "cardinality", "a string")) {
    if (*cardinality == "0..1" || *cardinality == "0..n") {
      ref.optional = true;
    } else if (*cardinality != "1..1" && *cardinality != "1..n") {
      throw Malformed("reference \"" + ref.name + "\": unknown cardinality \"" + *cardinality +
                      "\"");
    }
    ref.multiple = cardinality->back() == 'n';
  }
  if (const auto* policy = Typed<std::string>(*map, "policy", "a string")) {
    if (*policy != "static" && *policy != "dynamic") {
      throw Malformed("reference \"" + ref.name + "\": unknown policy \"" + *policy + "\"");
    }
    ref.dynamic = *policy == "dynamic";
  }
  if (const auto* option = Typed<std::string>(*map, "policy-option", "a string")) {
    if (*option != "reluctant" && *option != "greedy") {
      throw Malformed("reference \"" + ref.name + "\": unknown policy-option \"" + *option + "\"");
    }
    ref.greedy = *option == "greedy";
  }
  if (const auto* target = Typed<std::string>(*map, "target", "a string")) {
    try {
      LDAPFilter check(*target);
    } catch (const std::exception& e) {
      throw Malformed("reference \"" + ref.name + "\": bad target filter: " + e.what());
    }
    ref.target = *target;
  }
  return ref;
}

ComponentMetadata ReadComponent(const AnyMap& map, const std::shared_ptr<const AnyMap>& owner) {
  ComponentMetadata md;
  // Made once: the key is too long for a string's inline buffer, and every component has one.
  static const std::string kImplementationClass = "implementation-class";
  md.implementationClass = RequiredString(map, kImplementationClass);
  md.name = md.implementationClass;
  md.nameInManifest = Find(map, kImplementationClass);
  if (const auto* name = Typed<std::string>(map, "name", "a string")) {
    if (name->empty()) {
      throw Malformed("\"name\" is empty");
    }
    md.name = *name;
    md.nameInManifest = Find(map, "name");
  }
  if (const auto* enabled = Typed<bool>(map, "enabled", "a boolean")) {
    md.enabled = *enabled;
  }
  if (const auto* service = Typed<AnyMap>(map, "service", "an object")) {
    const auto* interfaces = Typed<std::vector<Any>>(*service, "interfaces", "an array");
    if (interfaces == nullptr || interfaces->empty()) {
      throw Malformed("\"service\" needs a non-empty \"interfaces\" array");
    }
    md.interfaces.reserve(interfaces->size());
    for (const auto& item : *interfaces) {
      const auto* text = any_cast<std::string>(&item);
      if (text == nullptr || text->empty()) {
        throw Malformed("\"interfaces\" must hold non-empty strings");
      }
      md.interfaces.push_back(*text);
    }
    if (const auto* scope = Typed<std::string>(*service, "scope", "a string")) {
      if (*scope != "singleton") {
        // Bundle and prototype scopes need an instance per client, which this runtime lacks.
        throw Malformed("service scope \"" + *scope + "\" is not supported");
      }
      md.scope = *scope;
    }
  }
  md.immediate = md.interfaces.empty();
  if (const auto* immediate = Typed<bool>(map, "immediate", "a boolean")) {
    if (!*immediate && md.interfaces.empty()) {
      throw Malformed("a component without a service must be immediate");
    }
    md.immediate = *immediate;
  }
  if (const auto* properties = Typed<AnyMap>(map, "properties", "an object")) {
    md.properties =
        ComponentProperties(std::shared_ptr<const AnyMap>(owner, properties), owner.get());
  }
  if (const auto* references = Typed<std::vector<Any>>(map, "references", "an array")) {
    md.references.reserve(references->size());
    for (const auto& item : *references) {
      md.references.push_back(ReadReference(item));
      if (IsDuplicate(md.references, &ReferenceMetadata::name)) {
        throw Malformed("duplicate reference name \"" + md.references.back().name + "\"");
      }
    }
  }
  return md;
}

std::string Label(const Any& item, std::size_t index) {
  if (const auto* map = any_cast<AnyMap>(&item)) {
    for (const char* key : {"name", "implementation-class"}) {
      auto it = map->find(key);
      if (it != map->end()) {
        if (const auto* text = any_cast<std::string>(&it->second); text && !text->empty()) {
          return *text;
        }
      }
    }
  }
  return "#" + std::to_string(index);
}
}  // namespace

std::string ComponentMetadata::SymbolSuffix() const {
  std::string suffix;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == ':' && i + 1 < name.size() && name[i + 1] == ':') {
      suffix += '_';
      ++i;
    } else {
      suffix += name[i];
    }
  }
  return suffix;
}

const AnyMap& ComponentProperties::Map() const {
  static const AnyMap none(any_map::UNORDERED_MAP_CASEINSENSITIVE_KEYS);
  return map ? *map : none;
}

std::vector<ComponentMetadata> ReadComponents(const AnyMap& headers,
                                              std::vector<ComponentFault>& faults) {
  return ReadComponents(std::make_shared<const AnyMap>(headers), faults);
}

std::vector<ComponentMetadata> ReadComponents(const std::shared_ptr<const AnyMap>& manifest,
                                              std::vector<ComponentFault>& faults) {
  std::vector<ComponentMetadata> components;
  const AnyMap& headers = *manifest;
  auto scrIt = headers.find("scr");
  if (scrIt == headers.end()) {
    return components;
  }
  const auto* scr = any_cast<AnyMap>(&scrIt->second);
  if (scr == nullptr) {
    faults.push_back({"", "\"scr\" must be an object"});
    return components;
  }
  auto versionIt = scr->find("version");
  const int* version = versionIt == scr->end() ? nullptr : any_cast<int>(&versionIt->second);
  if (version == nullptr || *version != 1) {
    faults.push_back({"", "\"scr\" needs \"version\": 1"});
    return components;
  }
  auto listIt = scr->find("components");
  const auto* list = listIt == scr->end() ? nullptr : any_cast<std::vector<Any>>(&listIt->second);
  if (list == nullptr) {
    faults.push_back({"", "\"scr\" needs a \"components\" array"});
    return components;
  }
  components.reserve(list->size());
  // Views of the names in `components`, which never reallocates; only for bundles with many
  // components, where searching the ones before each would take long.
  constexpr std::size_t kSearched = 16;
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const Any& item = (*list)[i];
    try {
      const auto* map = any_cast<AnyMap>(&item);
      if (map == nullptr) {
        throw Malformed("a component must be an object");
      }
      components.push_back(ReadComponent(*map, manifest));
      if (list->size() <= kSearched ? IsDuplicate(components, &ComponentMetadata::name)
                                    : !names.insert(components.back().name).second) {
        components.pop_back();
        throw Malformed("duplicate component name");
      }
    } catch (const std::exception& e) {
      faults.push_back({Label(item, i), e.what()});
    }
  }
  return components;
}

}  // namespace cppmicroservices::scrimpl
