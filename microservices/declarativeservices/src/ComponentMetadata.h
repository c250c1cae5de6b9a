#pragma once

// The description of one component, read from the "scr" header of a bundle's manifest.
// Plain data, copied freely. ReadComponents never throws: a malformed component is left out and
// its fault is appended to `faults` (naming the component), the others are returned.

#include <string>
#include <vector>

#include "cppmicroservices/AnyMap.h"
#include "cppmicroservices/ServiceProperties.h"

namespace cppmicroservices::scrimpl {

struct ReferenceMetadata {
  std::string name;
  std::string interfaceName;
  std::string target;     // extra LDAP filter, may be empty
  bool optional = false;  // cardinality 0..1 / 0..n
  bool multiple = false;  // cardinality 0..n / 1..n
  bool dynamic = false;   // "policy": "dynamic"; handled like static (rebinding restarts)
  bool greedy = false;    // "policy-option": "greedy"
};

struct ComponentMetadata {
  std::string name;  // defaults to the implementation class
  std::string implementationClass;
  bool immediate = true;
  bool enabled = true;
  std::vector<std::string> interfaces;  // empty: the component offers no service
  std::string scope = "singleton";
  cppmicroservices::ServiceProperties properties;
  std::vector<ReferenceMetadata> references;

  // The name with every "::" replaced by "_", as the factory exports spell it.
  std::string SymbolSuffix() const;
};

struct ComponentFault {
  std::string component;  // name, class or "#<index>" when neither is readable
  std::string reason;
};

// Components of the manifest `headers`; an absent "scr" header gives none. A malformed "scr"
// header as a whole gives a fault with an empty component.
std::vector<ComponentMetadata> ReadComponents(const cppmicroservices::AnyMap& headers,
                                              std::vector<ComponentFault>& faults);

}  // namespace cppmicroservices::scrimpl
