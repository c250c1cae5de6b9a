/*
 * Turns the "scr" object of a bundle's manifest into component descriptions, checking it strictly
 * on the way. ReadComponents checks the frame (version, component list) and hands each list item
 * to ReadComponent, which in turn hands each reference to ReadReference. These readers throw
 * Malformed at the first thing wrong in a component; ReadComponents catches it per item and
 * records a labelled fault, so one bad component does not cost the bundle its others. The results
 * refer back into the manifest map, so each component holds a share of its ownership.
 */
#include "ComponentMetadata.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string_view>

#include "cppmicroservices/Any.h"
#include "cppmicroservices/LDAPFilter.h"

namespace cppmicroservices::scrimpl {

namespace {
// Ends the reading of one component. Its text becomes the fault's message, so it should name the
// key or reference at fault.
struct Malformed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Null stands for an absent key, which Typed passes on as "not given" rather than as an error.
const Any* Find(const AnyMap& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

// Comparing the sizes first settles most mismatches without looking at a character.
bool SameKey(const std::string& key, const std::string& wanted, bool caseInsensitive) {
  return key.size() == wanted.size() &&
         (caseInsensitive ? detail::any_map_ciequal()(key, wanted) : key == wanted);
}

// The values under `names` in `map`, found in one pass over its few entries, with the map's own
// key semantics: a component is read for a dozen keys, and a lookup apiece walks the map's tree
// from its root again each time.
template <std::size_t N>
class Entries {
 public:
  // The pointers kept lead into `map`, so the map must outlive this object and stay unchanged.
  // Each entry fills at most one slot, and a key that is not in `names` is passed over without
  // complaint.
  Entries(const AnyMap& map, const std::array<std::string, N>& names) {
    const bool caseInsensitive = map.GetType() == any_map::UNORDERED_MAP_CASEINSENSITIVE_KEYS;
    for (const auto& entry : map) {
      for (std::size_t i = 0; i < N; ++i) {
        if (found[i] == nullptr && SameKey(entry.first, names[i], caseInsensitive)) {
          found[i] = &entry.second;
          break;
        }
      }
    }
  }
  // Null when the map has no such key. The index is the key's position in `names`.
  const Any* operator[](std::size_t i) const { return found[i]; }

 private:
  std::array<const Any*, N> found{};
};

// Tells three cases apart: an absent value gives null, so the caller keeps its default; a value of
// another type throws; otherwise the result points at the value in place, without a copy. A "name"
// holding the number 5 thus throws '"name" must be a string' instead of counting as absent.
template <class T>
const T* Typed(const Any* value, std::string_view key, const char* typeName) {
  if (value == nullptr) {
    return nullptr;
  }
  const T* typed = any_cast<T>(value);
  if (typed == nullptr) {
    throw Malformed("\"" + std::string(key) + "\" must be " + typeName);
  }
  return typed;
}

template <class T>
const T* Typed(const AnyMap& map, const std::string& key, const char* typeName) {
  return Typed<T>(Find(map, key), key, typeName);
}

// Absent and empty are refused alike. The reference returned is to the string inside the
// manifest's own value.
const std::string& RequiredString(const Any* value, std::string_view key) {
  const auto* text = Typed<std::string>(value, key, "a string");
  if (text == nullptr || text->empty()) {
    throw Malformed("\"" + std::string(key) + "\" is missing or empty");
  }
  return *text;
}

// Whether the last of `items` has the name of one before it. A component has a few references
// and a bundle mostly a few components: a search is cheaper than building a set for each.
template <class T>
bool IsDuplicate(const std::vector<T>& items, ManifestText T::*name) {
  // `items` must not be empty. Only the last item is compared, so the check covers all pairs only
  // when it is made after every single addition.
  const std::string& last = (items.back().*name).str();
  return std::any_of(items.begin(), items.end() - 1,
                     [&](const T& item) { return (item.*name).str() == last; });
}

// Reads one element of "references". Keys that are not given leave the defaults of
// ReferenceMetadata in place; values that are not known throw, with the reference's name in the
// message once it has been read.
ReferenceMetadata ReadReference(const Any& item) {
  const auto* map = any_cast<AnyMap>(&item);
  if (map == nullptr) {
    throw Malformed("a reference must be an object");
  }
  // The enumerators index kKeys, so both lists must keep the same order and change together.
  enum { kName, kInterface, kCardinality, kPolicy, kPolicyOption, kTarget, kKeyCount };
  static const std::array<std::string, kKeyCount> kKeys{"name",   "interface",     "cardinality",
                                                        "policy", "policy-option", "target"};
  const Entries<kKeyCount> entries(*map, kKeys);
  ReferenceMetadata ref;
  ref.name = ManifestText(RequiredString(entries[kName], kKeys[kName]));
  ref.interfaceName = ManifestText(RequiredString(entries[kInterface], kKeys[kInterface]));
  if (const auto* cardinality =
          Typed<std::string>(entries[kCardinality], kKeys[kCardinality], "a string")) {
    // The lower bound decides `optional`, the upper one `multiple`: "0..n" sets both, "1..1"
    // neither, "1..n" only `multiple`.
    if (*cardinality == "0..1" || *cardinality == "0..n") {
      ref.optional = true;
    } else if (*cardinality != "1..1" && *cardinality != "1..n") {
      throw Malformed("reference \"" + ref.name.str() + "\": unknown cardinality \"" +
                      *cardinality + "\"");
    }
    // Only the four known texts get this far, so the last character is either '1' or 'n'.
    ref.multiple = cardinality->back() == 'n';
  }
  if (const auto* policy = Typed<std::string>(entries[kPolicy], kKeys[kPolicy], "a string")) {
    if (*policy != "static" && *policy != "dynamic") {
      throw Malformed("reference \"" + ref.name.str() + "\": unknown policy \"" + *policy + "\"");
    }
    ref.dynamic = *policy == "dynamic";
  }
  if (const auto* option =
          Typed<std::string>(entries[kPolicyOption], kKeys[kPolicyOption], "a string")) {
    if (*option != "reluctant" && *option != "greedy") {
      throw Malformed("reference \"" + ref.name.str() + "\": unknown policy-option \"" + *option +
                      "\"");
    }
    ref.greedy = *option == "greedy";
  }
  if (const auto* target = Typed<std::string>(entries[kTarget], kKeys[kTarget], "a string")) {
    try {
      // Built only for its parsing, which throws on a malformed filter; the text itself is what is
      // stored. Checking here reports a bad filter as a fault of the component at reading time.
      LDAPFilter check(*target);
    } catch (const std::exception& e) {
      throw Malformed("reference \"" + ref.name.str() + "\": bad target filter: " + e.what());
    }
    ref.target = ManifestText(*target);
  }
  return ref;
}

// `map` must lie inside `*owner`: the result keeps pointers into it and relies on `owner` to keep
// them valid.
ComponentMetadata ReadComponent(const AnyMap& map, const std::shared_ptr<const AnyMap>& owner) {
  enum {
    kImplementationClass,
    kName,
    kEnabled,
    kService,
    kImmediate,
    kProperties,
    kReferences,
    kKeyCount
  };
  static const std::array<std::string, kKeyCount> kKeys{
      "implementation-class", "name",      "enabled", "service", "immediate",
      "properties",           "references"};
  const Entries<kKeyCount> entries(map, kKeys);
  ComponentMetadata md;
  md.manifest = owner;
  md.implementationClass =
      ManifestText(RequiredString(entries[kImplementationClass], kKeys[kImplementationClass]));
  // The implementation class doubles as the name, so this entry stands in until a "name" entry
  // replaces it below.
  md.nameInManifest = entries[kImplementationClass];
  if (const auto* name = Typed<std::string>(entries[kName], kKeys[kName], "a string")) {
    // Leaving the name out is fine, but an empty one is an error and does not fall back to the
    // class.
    if (name->empty()) {
      throw Malformed("\"name\" is empty");
    }
    md.name = ManifestText(*name);
    md.nameInManifest = entries[kName];
  } else {
    md.name = md.implementationClass;
  }
  if (const auto* enabled = Typed<bool>(entries[kEnabled], kKeys[kEnabled], "a boolean")) {
    md.enabled = *enabled;
  }
  if (const auto* service = Typed<AnyMap>(entries[kService], kKeys[kService], "an object")) {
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
      md.interfaces.emplace_back(*text);
    }
    if (const auto* scope = Typed<std::string>(*service, "scope", "a string")) {
      // The metadata's scope names live as long as the program: a manifest's text would do only
      // as long as the manifest.
      static constexpr std::string_view kScopes[] = {"singleton", "bundle", "prototype"};
      // The match is taken from kScopes, not from the manifest's string, so that what `scope`
      // refers to is static.
      const auto* known = std::find(std::begin(kScopes), std::end(kScopes), *scope);
      if (known == std::end(kScopes)) {
        throw Malformed("unknown service scope \"" + *scope + "\"");
      }
      md.scope = *known;
    }
  }
  // Without a service no GetService could ever trigger the creation, so such a component defaults
  // to immediate and an explicit false is refused. With a service the default is delayed, and
  // "immediate": true overrides it.
  md.immediate = md.interfaces.empty();
  if (const auto* immediate = Typed<bool>(entries[kImmediate], kKeys[kImmediate], "a boolean")) {
    if (!*immediate && md.interfaces.empty()) {
      throw Malformed("a component without a service must be immediate");
    }
    md.immediate = *immediate;
  }
  if (const auto* properties =
          Typed<AnyMap>(entries[kProperties], kKeys[kProperties], "an object")) {
    md.properties = ComponentProperties(*properties, owner.get());
  }
  if (const auto* references =
          Typed<std::vector<Any>>(entries[kReferences], kKeys[kReferences], "an array")) {
    md.references.reserve(references->size());
    for (const auto& item : *references) {
      md.references.push_back(ReadReference(item));
      // Checked after each addition, as IsDuplicate needs; the throw abandons the whole component,
      // not just this reference.
      if (IsDuplicate(md.references, &ReferenceMetadata::name)) {
        throw Malformed("duplicate reference name \"" + md.references.back().name.str() + "\"");
      }
    }
  }
  return md;
}

// Runs while a fault is being recorded, so it takes malformed items as they come: a name that is
// missing, empty or no string is skipped for the class, and failing both the zero-based position
// serves, "#2" for the third item.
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

const std::string& ManifestText::Empty() {
  static const std::string none;
  return none;
}

// Replaces each "::" by one underscore: "a::b::C" gives "a_b_C". A single colon stays, and pairs
// are taken from the left, so "a:::b" gives "a_:b".
std::string ComponentMetadata::SymbolSuffix() const {
  const std::string& text = name.str();
  std::string suffix;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ':' && i + 1 < text.size() && text[i + 1] == ':') {
      suffix += '_';
      ++i;
    } else {
      suffix += text[i];
    }
  }
  return suffix;
}

// Stands in an empty map when there are no properties, so callers need no null check.
const AnyMap& ComponentProperties::Map() const {
  static const AnyMap none(any_map::UNORDERED_MAP_CASEINSENSITIVE_KEYS);
  return map ? *map : none;
}

// Copies the headers into a shared map, so the components do not depend on the caller's map
// staying alive.
std::vector<ComponentMetadata> ReadComponents(const AnyMap& headers,
                                              std::vector<ComponentFault>& faults) {
  return ReadComponents(std::make_shared<const AnyMap>(headers), faults);
}

// `manifest` must not be null. Faults are appended to those already there, and the good components
// come back in manifest order.
std::vector<ComponentMetadata> ReadComponents(const std::shared_ptr<const AnyMap>& manifest,
                                              std::vector<ComponentFault>& faults) {
  std::vector<ComponentMetadata> components;
  const AnyMap& headers = *manifest;
  auto scrIt = headers.find("scr");
  // A bundle without "scr" simply has no components, which is no fault.
  if (scrIt == headers.end()) {
    return components;
  }
  const auto* scr = any_cast<AnyMap>(&scrIt->second);
  if (scr == nullptr) {
    faults.push_back({"", "\"scr\" must be an object"});
    return components;
  }
  auto versionIt = scr->find("version");
  // Only an integer passes: a version written as the string "1" gives null here and is reported.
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
      // The first component of a name wins. One that failed to read was never added, so its name
      // remains free for a later one.
      if (list->size() <= kSearched ? IsDuplicate(components, &ComponentMetadata::name)
                                    : !names.insert(components.back().name.str()).second) {
        // When the set refused the name it stored no view of it, so removing the component leaves
        // no view dangling.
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
