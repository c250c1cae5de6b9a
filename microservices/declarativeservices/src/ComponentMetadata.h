#pragma once

// The description of one component, read from the "scr" header of a bundle's manifest.
// Plain data, copied freely; its texts and the component's properties are shared with the
// manifest they were read from, which the metadata keeps alive, and never change. ReadComponents
// never throws: a malformed component is left out and its fault is appended to `faults` (naming the
// component), the others are returned.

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
