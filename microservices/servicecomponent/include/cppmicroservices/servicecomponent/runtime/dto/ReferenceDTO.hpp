#pragma once

// A reference to a service as a component declares it in its bundle's manifest, with the
// defaults filled in where the manifest says nothing. Plain data: copied freely, throws nothing.

#include <string>

#include "cppmicroservices/servicecomponent/ServiceComponentExport.h"

namespace cppmicroservices::service::component::runtime::dto {

struct US_ServiceComponent_EXPORT ReferenceDTO {
  std::string name;
  std::string interfaceName;
  std::string cardinality;   // "0..1", "1..1" (default), "0..n" or "1..n"
  std::string policy;        // "static" (default) or "dynamic"
  std::string policyOption;  // "reluctant" (default) or "greedy"
  std::string target;        // the declared LDAP filter; empty when none
  std::string bind;          // method names; empty when not declared
  std::string unbind;
  std::string updated;
  std::string scope;  // "bundle" by default
};

}  // namespace cppmicroservices::service::component::runtime::dto
