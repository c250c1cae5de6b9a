#pragma once

// The description of one component, read from the "scr" header of a bundle's manifest.
// Plain data, copied freely; its texts and the component's properties are shared with the
// manifest they were read from, which the metadata keeps alive, and never change. ReadComponents
// never throws but std::bad_alloc: a malformed component is left out and its fault is appended to
// `faults` (naming the component), the others are returned. ReadComponent reads one component
// whole and lists every fault in it, for a checker that reports them all; the runtime refuses a
// component for the first.

#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cppmicroservices/AnyMap.h"
#include "cppmicroservices/ServiceProperties.h"

namespace cppmicroservices::scrimpl {

// A text of the manifest the metadata was read from, which the metadata keeps alive (see
// ComponentMetadata::manifest): referred to where it stands instead of copied, as the runtime
// never changes it. Empty when default-constructed.
class ManifestText {
 public:
  ManifestText() = default;
  explicit ManifestText(const std::string& inManifest) : text(&inManifest) {}
  const std::string& str() const { return text != nullptr ? *text : Empty(); }

 private:
  static const std::string& Empty();
  const std::string* text = nullptr;
};

struct ReferenceMetadata {
  ManifestText name;
  ManifestText interfaceName;
  ManifestText target;    // extra LDAP filter, may be empty
  bool optional = false;  // cardinality 0..1 / 0..n
  bool multiple = false;  // cardinality 0..n / 1..n
  bool dynamic = false;   // "policy": "dynamic": rebinds on the live instance
  bool greedy = false;    // "policy-option": "greedy"
};

// A component's "properties" object as the manifest holds it: not copied, as it may be large
// (a bundle's whole start-trigger table) and is copied anyway where it is used. Lives in that
// manifest, which the metadata holding the properties keeps alive. Empty when the component
// declares none.
class ComponentProperties {
 public:
  ComponentProperties() = default;
  ComponentProperties(const cppmicroservices::AnyMap& inManifest,
                      const cppmicroservices::AnyMap* from)
      : map(&inManifest), manifest(from) {}

  cppmicroservices::AnyMap::const_iterator begin() const { return Map().begin(); }
  // The manifest the properties were read from; null when there are none.
  const cppmicroservices::AnyMap* Manifest() const { return manifest; }
  cppmicroservices::AnyMap::const_iterator end() const { return Map().end(); }
  bool empty() const { return Map().empty(); }
  std::size_t size() const { return Map().size(); }

 private:
  const cppmicroservices::AnyMap& Map() const;

  const cppmicroservices::AnyMap* map = nullptr;
  const cppmicroservices::AnyMap* manifest = nullptr;
};

struct ComponentMetadata {
  // The manifest the texts and properties below refer to; null only for metadata not read from
  // one.
  std::shared_ptr<const cppmicroservices::AnyMap> manifest;
  ManifestText name;  // defaults to the implementation class
  // Where the manifest holds `name` (a std::string), so that the value can stay there.
  const cppmicroservices::Any* nameInManifest = nullptr;
  ManifestText implementationClass;
  bool immediate = true;
  bool enabled = true;
  std::vector<ManifestText> interfaces;  // empty: the component offers no service
  // "singleton" (one instance for every user), "bundle" (one per using bundle) or "prototype"
  // (one per get through ServiceObjects, else per bundle); refers to static text.
  std::string_view scope = "singleton";
  ComponentProperties properties;
  std::vector<ReferenceMetadata> references;

  // The name with every "::" replaced by "_", as the factory exports spell it.
  std::string SymbolSuffix() const;
};

// One fault of a component entry, as ReadComponent finds it. `reason` is the runtime's text.
struct ComponentIssue {
  enum class Kind {
    kImplementationClass,      // "implementation-class" missing, empty or not a string
    kName,                     // "name" empty or not a string
    kEnabled,                  // "enabled" not a boolean
    kService,                  // "service", its "interfaces" or its "scope" malformed
    kImmediate,                // "immediate" not a boolean
    kImmediateWithoutService,  // "immediate": false without a service: nothing could create it
    kProperties,               // "properties" not an object
    kReferences,               // "references" not an array
    kReferenceNotObject,       // reference `reference` is `value`, not an object
    kReferenceName,            // its "name" missing, empty or not a string
    kReferenceInterface,       // its "interface" missing, empty or not a string
    kCardinality,              // its "cardinality" `value` is not one of kCardinalities
    kPolicy,                   // its "policy" `value` is not one of kPolicies
    kPolicyOption,             // its "policy-option" `value` is not one of kPolicyOptions
    kTargetNotText,            // its "target" `value` is not a string
    kTargetTooDeep,            // its target filter nests `nesting` levels, more than allowed
    kTargetBad,                // its target filter does not parse: `detail` says why
    kDuplicateReference,       // its name is the name of a reference before it
  };
  Kind kind;
  std::size_t reference = 0;                     // index in "references", for the reference kinds
  const cppmicroservices::Any* value = nullptr;  // the value at fault, null when absent
  std::size_t nesting = 0;
  std::string detail;
  std::string reason;
};

// The texts a reference's "cardinality", "policy" and "policy-option" may hold.
inline constexpr std::string_view kCardinalities[] = {"0..1", "1..1", "0..n", "1..n"};
inline constexpr std::string_view kPolicies[] = {"static", "dynamic"};
inline constexpr std::string_view kPolicyOptions[] = {"reluctant", "greedy"};

// How many levels of parentheses `filter` nests, counted without parsing it.
std::size_t FilterNesting(std::string_view filter);

// `component`, an entry of the "scr" header's "components", read as far as it can be: every
// fault goes to `issues` in the order ReadComponents meets them, and the metadata holds what was
// readable (the name falls back to the implementation class; "references" keeps one entry per
// element, in place). A target filter nesting deeper than `maxFilterNesting` is refused without
// being parsed. The texts refer into `component`, which `owner` (may be null) keeps alive.
ComponentMetadata ReadComponent(
    const cppmicroservices::AnyMap& component,
    const std::shared_ptr<const cppmicroservices::AnyMap>& owner,
    std::vector<ComponentIssue>& issues,
    std::size_t maxFilterNesting = std::numeric_limits<std::size_t>::max());

// The "scr" header of a manifest, as far as ReadComponents reads it before the components. Views
// into the headers it was read from.
struct ScrHeader {
  bool present = false;       // the manifest has an "scr" header
  bool isObject = false;      // and it is an object
  bool versionKnown = false;  // holding "version": 1
  const std::vector<cppmicroservices::Any>* components = nullptr;  // its "components" array
};
ScrHeader ReadScrHeader(const cppmicroservices::AnyMap& headers);

struct ComponentFault {
  std::string component;  // name, class or "#<index>" when neither is readable
  std::string reason;
};

// Components of the manifest `headers`; an absent "scr" header gives none. A malformed "scr"
// header as a whole gives a fault with an empty component. The components' properties share
// `headers`.
std::vector<ComponentMetadata> ReadComponents(
    const std::shared_ptr<const cppmicroservices::AnyMap>& headers,
    std::vector<ComponentFault>& faults);
// The same for a manifest the caller keeps to itself: the components get a copy of it.
std::vector<ComponentMetadata> ReadComponents(const cppmicroservices::AnyMap& headers,
                                              std::vector<ComponentFault>& faults);

}  // namespace cppmicroservices::scrimpl
