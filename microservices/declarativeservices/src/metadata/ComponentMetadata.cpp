/*
 * Turns a bundle's manifest map into component descriptions and gathers the faults that keep a
 * component from being used. ReadComponents checks the "scr" header, then calls ReadComponent for
 * each listed item, which in turn calls ReadReference for each reference. Values are handled as
 * pointers into the manifest map rather than copies, so that map must outlive their use, and each
 * description shares ownership of it. Reading goes on past a fault so that a direct caller of
 * ReadComponent sees them together, while ReadComponents drops a component with any fault and
 * reports the first.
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
// Thrown and caught within ReadComponents, so that a component refused there takes the same path
// to the fault list as one whose reading throws.
struct Malformed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The lengths are compared first, which rejects most keys without looking at their characters.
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
  Entries(const AnyMap& map, const std::array<std::string, N>& names) {
    const bool caseInsensitive = map.GetType() == any_map::UNORDERED_MAP_CASEINSENSITIVE_KEYS;
    for (const auto& entry : map) {
      for (std::size_t i = 0; i < N; ++i) {
        // Once a slot is filled it is skipped, and an entry fills at most one slot, so the names
        // passed in must differ from each other.
        if (found[i] == nullptr && SameKey(entry.first, names[i], caseInsensitive)) {
          found[i] = &entry.second;
          break;
        }
      }
    }
  }
  // Null means the key is absent. The index is not checked: callers pass constants from the enum
  // that matches their key array.
  const Any* operator[](std::size_t i) const { return found[i]; }

 private:
  // The braces set every pointer to null, which the constructor relies on to tell a free slot from
  // a filled one.
  std::array<const Any*, N> found{};
};

using Kind = ComponentIssue::Kind;

// Collects the faults of one component, each with the runtime's text for it.
class Issues {
 public:
  // Keeps a reference to the caller's vector and appends to it, so the vector must outlive this
  // object and may already hold faults.
  explicit Issues(std::vector<ComponentIssue>& into) : issues(into) {}

  void Add(Kind kind, const Any* value, std::string reason, std::size_t reference = 0) {
    issues.push_back(ComponentIssue{kind, reference, value, 0, {}, std::move(reason)});
  }
  // Lets a caller add details such as the nesting to the fault it has just recorded. Call it only
  // after an Add, and don't keep the reference, since the next Add may reallocate the vector.
  ComponentIssue& Last() { return issues.back(); }

  // `value` as a T, or null; a value of another type is a fault of `kind`.
  template <class T>
  const T* Typed(const Any* value, std::string_view key, const char* typeName, Kind kind,
                 std::size_t reference = 0) {
    // An absent value is no fault here, so optional keys can be passed straight in. A null result
    // therefore covers both absent and wrongly typed.
    if (value == nullptr) {
      return nullptr;
    }
    const T* typed = any_cast<T>(value);
    if (typed == nullptr) {
      Add(kind, value, "\"" + std::string(key) + "\" must be " + typeName, reference);
    }
    return typed;
  }

  // `value` as a non-empty text, or null after a fault of `kind`.
  const std::string* Required(const Any* value, std::string_view key, Kind kind,
                              std::size_t reference = 0) {
    // A present value that is not a string is left to Typed, which records "must be a string".
    // Returning here keeps the same value from also being reported as missing or empty.
    if (value != nullptr && any_cast<std::string>(value) == nullptr) {
      return Typed<std::string>(value, key, "a string", kind, reference);
    }
    const auto* text = value == nullptr ? nullptr : any_cast<std::string>(value);
    if (text == nullptr || text->empty()) {
      Add(kind, value, "\"" + std::string(key) + "\" is missing or empty", reference);
      return nullptr;
    }
    return text;
  }

 private:
  std::vector<ComponentIssue>& issues;
};

template <std::size_t N>
bool IsOneOf(const std::string_view (&allowed)[N], const std::string& text) {
  // Exact, case-sensitive comparison, even when the manifest's keys ignore case.
  return std::find(std::begin(allowed), std::end(allowed), text) != std::end(allowed);
}

// Whether the last of `items` has the non-empty name of one before it. A component has a few
// references and a bundle mostly a few components: a search is cheaper than building a set for
// each.
template <class T>
bool IsDuplicate(const std::vector<T>& items, ManifestText T::*name) {
  // The vector must not be empty, so callers push the new item before asking.
  const std::string& last = (items.back().*name).str();
  return !last.empty() && std::any_of(items.begin(), items.end() - 1,
                                      [&](const T& item) { return (item.*name).str() == last; });
}

// One of a reference's choices: null when absent, else whether `value` is among `allowed`.
template <std::size_t N>
const std::string* ReadChoice(const Any* value, const std::string& key,
                              const std::string_view (&allowed)[N], Kind kind,
                              const ReferenceMetadata& ref, std::size_t index, Issues& issues) {
  const auto* text = issues.Typed<std::string>(value, key, "a string", kind, index);
  if (text != nullptr && !IsOneOf(allowed, *text)) {
    issues.Add(kind, value,
               "reference \"" + ref.name.str() + "\": unknown " + key + " \"" + *text + "\"",
               index);
    return nullptr;
  }
  return text;
}

// Returns a reference even when parts of it are faulty: a bad field keeps its default and the
// fault goes to `issues` under `index`, the position in the manifest's array.
ReferenceMetadata ReadReference(const Any& item, std::size_t index, Issues& issues,
                                std::size_t maxFilterNesting) {
  ReferenceMetadata ref;
  const auto* map = any_cast<AnyMap>(&item);
  if (map == nullptr) {
    issues.Add(Kind::kReferenceNotObject, &item, "a reference must be an object", index);
    return ref;
  }
  // The order must match kKeys below, since these values index both the key texts and the entries
  // found.
  enum { kName, kInterface, kCardinality, kPolicy, kPolicyOption, kTarget, kKeyCount };
  static const std::array<std::string, kKeyCount> kKeys{"name",   "interface",     "cardinality",
                                                        "policy", "policy-option", "target"};
  const Entries<kKeyCount> entries(*map, kKeys);
  // The name is read first because later fault texts quote it; if it is faulty, they show an empty
  // name.
  if (const auto* name =
          issues.Required(entries[kName], kKeys[kName], Kind::kReferenceName, index)) {
    ref.name = ManifestText(*name);
  }
  if (const auto* interface = issues.Required(entries[kInterface], kKeys[kInterface],
                                              Kind::kReferenceInterface, index)) {
    ref.interfaceName = ManifestText(*interface);
  }
  if (const auto* cardinality =
          ReadChoice(entries[kCardinality], kKeys[kCardinality], kCardinalities, Kind::kCardinality,
                     ref, index, issues)) {
    // The first character gives the lower bound and the last the upper one: "0..n" sets both
    // optional and multiple, while "1..1" sets neither. ReadChoice has already refused texts
    // outside the allowed list, so neither end is read from an empty string.
    ref.optional = cardinality->front() == '0';
    ref.multiple = cardinality->back() == 'n';
  }
  if (const auto* policy = ReadChoice(entries[kPolicy], kKeys[kPolicy], kPolicies, Kind::kPolicy,
                                      ref, index, issues)) {
    ref.dynamic = *policy == "dynamic";
  }
  if (const auto* option = ReadChoice(entries[kPolicyOption], kKeys[kPolicyOption], kPolicyOptions,
                                      Kind::kPolicyOption, ref, index, issues)) {
    ref.greedy = *option == "greedy";
  }
  if (const auto* target = issues.Typed<std::string>(entries[kTarget], kKeys[kTarget], "a string",
                                                     Kind::kTargetNotText, index)) {
    // The filter parsers recurse once per level: a filter nested deeper than the caller allows
    // is refused unparsed, so that a hostile manifest cannot exhaust the stack.
    const std::size_t nesting = FilterNesting(*target);
    // A filter nested exactly as deep as the limit is still parsed.
    if (nesting > maxFilterNesting) {
      issues.Add(Kind::kTargetTooDeep, entries[kTarget],
                 "reference \"" + ref.name.str() + "\": target filter nested " +
                     std::to_string(nesting) + " deep",
                 index);
      issues.Last().nesting = nesting;
    } else {
      try {
        // Built only to have the text parsed, since a malformed filter throws. The object is
        // discarded and the text is kept, so the target is set only after parsing succeeds.
        LDAPFilter check(*target);
        ref.target = ManifestText(*target);
      } catch (const std::exception& e) {
        issues.Add(Kind::kTargetBad, entries[kTarget],
                   "reference \"" + ref.name.str() + "\": bad target filter: " + e.what(), index);
        issues.Last().detail = e.what();
      }
    }
  }
  return ref;
}

}  // namespace

// Finds the greatest number of parentheses open at once, in a single loop without recursion. For
// "(&(a=1)(b=2))" the depth runs 1, 2, 1, 2, 1, 0, so the result is 2; a text without parentheses
// gives 0.
std::size_t FilterNesting(std::string_view filter) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  for (const char c : filter) {
    depth += c == '(' ? 1 : 0;
    deepest = std::max(deepest, depth);
    // An unmatched ')' is ignored, because lowering an unsigned depth of 0 would wrap to a huge
    // value.
    depth -= c == ')' && depth > 0 ? 1 : 0;
  }
  return deepest;
}

// Appends to `faults` and returns whatever could be read, so the caller must look at `faults`
// before using the result. The order of the checks below matters: the first fault is the one
// ReadComponents reports.
ComponentMetadata ReadComponent(const AnyMap& map, const std::shared_ptr<const AnyMap>& owner,
                                std::vector<ComponentIssue>& faults, std::size_t maxFilterNesting) {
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
  Issues issues(faults);
  ComponentMetadata md;
  // Shared ownership keeps the manifest alive as long as the description. `map` should therefore
  // be part of what `owner` holds, as it is when ReadComponents calls this.
  md.manifest = owner;
  if (const auto* implementation = issues.Required(
          entries[kImplementationClass], kKeys[kImplementationClass], Kind::kImplementationClass)) {
    md.implementationClass = ManifestText(*implementation);
    md.nameInManifest = entries[kImplementationClass];
  }
  // The implementation class serves as the name until a valid "name" replaces it. nameInManifest
  // moves along with it, so it points at the value the name came from.
  md.name = md.implementationClass;
  if (const auto* name =
          issues.Typed<std::string>(entries[kName], kKeys[kName], "a string", Kind::kName)) {
    if (name->empty()) {
      issues.Add(Kind::kName, entries[kName], "\"name\" is empty");
    } else {
      md.name = ManifestText(*name);
      md.nameInManifest = entries[kName];
    }
  }
  if (const auto* enabled =
          issues.Typed<bool>(entries[kEnabled], kKeys[kEnabled], "a boolean", Kind::kEnabled)) {
    md.enabled = *enabled;
  }
  if (const auto* service =
          issues.Typed<AnyMap>(entries[kService], kKeys[kService], "an object", Kind::kService)) {
    const auto interfacesIt = service->find("interfaces");
    const Any* interfacesValue = interfacesIt == service->end() ? nullptr : &interfacesIt->second;
    const auto* interfaces =
        issues.Typed<std::vector<Any>>(interfacesValue, "interfaces", "an array", Kind::kService);
    // Covers a missing key and an empty array. A value of another type was already recorded by
    // Typed, and is left out here so that it yields one fault, not two.
    if (interfacesValue == nullptr || (interfaces != nullptr && interfaces->empty())) {
      issues.Add(Kind::kService, interfacesValue,
                 "\"service\" needs a non-empty \"interfaces\" array");
    }
    if (interfaces != nullptr) {
      md.interfaces.reserve(interfaces->size());
      for (const auto& item : *interfaces) {
        const auto* text = any_cast<std::string>(&item);
        if (text == nullptr || text->empty()) {
          // Each bad item gets its own fault and is skipped, while the good ones around it are
          // still collected.
          issues.Add(Kind::kService, &item, "\"interfaces\" must hold non-empty strings");
          continue;
        }
        md.interfaces.emplace_back(*text);
      }
    }
    const auto scopeIt = service->find("scope");
    if (const auto* scope =
            issues.Typed<std::string>(scopeIt == service->end() ? nullptr : &scopeIt->second,
                                      "scope", "a string", Kind::kService)) {
      // The metadata's scope names live as long as the program: a manifest's text would do only
      // as long as the manifest.
      static constexpr std::string_view kScopes[] = {"singleton", "bundle", "prototype"};
      const auto* known = std::find(std::begin(kScopes), std::end(kScopes), *scope);
      if (known == std::end(kScopes)) {
        issues.Add(Kind::kService, &scopeIt->second, "unknown service scope \"" + *scope + "\"");
      } else {
        md.scope = *known;
      }
    }
  }
  // Must follow the reading of "service": without interfaces the component defaults to immediate,
  // with at least one it defaults to not immediate. An explicit "immediate" overrides this below.
  md.immediate = md.interfaces.empty();
  if (const auto* immediate = issues.Typed<bool>(entries[kImmediate], kKeys[kImmediate],
                                                 "a boolean", Kind::kImmediate)) {
    if (!*immediate && md.interfaces.empty()) {
      issues.Add(Kind::kImmediateWithoutService, entries[kImmediate],
                 "a component without a service must be immediate");
    }
    md.immediate = *immediate;
  }
  if (const auto* properties = issues.Typed<AnyMap>(entries[kProperties], kKeys[kProperties],
                                                    "an object", Kind::kProperties)) {
    md.properties = ComponentProperties(*properties, owner.get());
  }
  if (const auto* references = issues.Typed<std::vector<Any>>(
          entries[kReferences], kKeys[kReferences], "an array", Kind::kReferences)) {
    md.references.reserve(references->size());
    for (std::size_t i = 0; i < references->size(); ++i) {
      // A faulty reference is pushed too, so positions in md.references match those in the
      // manifest's array.
      md.references.push_back(ReadReference((*references)[i], i, issues, maxFilterNesting));
      // The fault falls on the later of two equal names. Unnamed references are not compared, as
      // they already have a fault of their own.
      if (IsDuplicate(md.references, &ReferenceMetadata::name)) {
        issues.Add(Kind::kDuplicateReference, &(*references)[i],
                   "duplicate reference name \"" + md.references.back().name.str() + "\"", i);
      }
    }
  }
  return md;
}

namespace {

// Names a component in a fault even when it could not be read: its "name", else its
// "implementation-class", else its zero-based position, so the third item becomes "#2".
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

// One shared empty string, so that a reference can be returned without pointing at a temporary.
const std::string& ManifestText::Empty() {
  static const std::string none;
  return none;
}

std::string ComponentMetadata::SymbolSuffix() const {
  const std::string& text = name.str();
  std::string suffix;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Each "::" becomes a single '_' and the extra increment skips its second colon, so "a::b::C"
    // gives "a_b_C". A lone ':' is kept, and the bounds test stops a trailing colon from reading
    // past the end.
    if (text[i] == ':' && i + 1 < text.size() && text[i + 1] == ':') {
      suffix += '_';
      ++i;
    } else {
      suffix += text[i];
    }
  }
  return suffix;
}

// Without properties this returns one shared empty map, so callers need no null check.
const AnyMap& ComponentProperties::Map() const {
  static const AnyMap none(any_map::UNORDERED_MAP_CASEINSENSITIVE_KEYS);
  return map ? *map : none;
}

// Records no faults, only how far the header could be read: each later field keeps its default
// once "scr" is absent or not an object. The components pointer refers into `headers` and is valid
// only as long as that map.
ScrHeader ReadScrHeader(const AnyMap& headers) {
  ScrHeader header;
  const auto scrIt = headers.find("scr");
  header.present = scrIt != headers.end();
  const auto* scr = header.present ? any_cast<AnyMap>(&scrIt->second) : nullptr;
  header.isObject = scr != nullptr;
  if (scr == nullptr) {
    return header;
  }
  const auto versionIt = scr->find("version");
  const int* version = versionIt == scr->end() ? nullptr : any_cast<int>(&versionIt->second);
  // The value must be held as an int equal to 1; the string "1" fails the cast and counts as
  // unknown.
  header.versionKnown = version != nullptr && *version == 1;
  const auto listIt = scr->find("components");
  header.components = listIt == scr->end() ? nullptr : any_cast<std::vector<Any>>(&listIt->second);
  return header;
}

// Copies the headers into a shared map first, so the returned components do not depend on the
// caller's map.
std::vector<ComponentMetadata> ReadComponents(const AnyMap& headers,
                                              std::vector<ComponentFault>& faults) {
  return ReadComponents(std::make_shared<const AnyMap>(headers), faults);
}

std::vector<ComponentMetadata> ReadComponents(const std::shared_ptr<const AnyMap>& manifest,
                                              std::vector<ComponentFault>& faults) {
  std::vector<ComponentMetadata> components;
  const ScrHeader scr = ReadScrHeader(*manifest);
  // A bundle without "scr" simply has no components, which is no fault. The header faults below
  // carry an empty component name because they concern the whole list.
  if (!scr.present) {
    return components;
  }
  if (!scr.isObject) {
    faults.push_back({"", "\"scr\" must be an object"});
    return components;
  }
  if (!scr.versionKnown) {
    faults.push_back({"", "\"scr\" needs \"version\": 1"});
    return components;
  }
  const std::vector<Any>* list = scr.components;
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
    // The try sits inside the loop, so one bad component is recorded and the rest are still read.
    try {
      const auto* map = any_cast<AnyMap>(&item);
      if (map == nullptr) {
        throw Malformed("a component must be an object");
      }
      // A fresh list for each component, so that a fault in one does not cause the next to be
      // dropped.
      std::vector<ComponentIssue> issues;
      components.push_back(ReadComponent(*map, manifest, issues));
      if (!issues.empty()) {
        components.pop_back();
        throw Malformed(issues.front().reason);
      }
      // Up to 16 components this takes at most 120 name comparisons; longer lists use the set. The
      // name is added only after the fault check, so a dropped component does not block a later
      // one of the same name. A failed insert stores no view, so the pop_back below leaves none
      // dangling.
      if (list->size() <= kSearched ? IsDuplicate(components, &ComponentMetadata::name)
                                    : !names.insert(components.back().name.str()).second) {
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
