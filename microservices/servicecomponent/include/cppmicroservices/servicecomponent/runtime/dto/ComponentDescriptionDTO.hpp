#pragma once

// A component as its bundle's manifest declares it, with the defaults filled in. Identified by
// its bundle (bundle.id) and its name. Plain data: copied freely, throws nothing.

#include <string>
#include <unordered_map>
#include <vector>

#include "BundleDTO.hpp"
#include "ReferenceDTO.hpp"
#include "cppmicroservices/Any.h"
#include "cppmicroservices/servicecomponent/ServiceComponentExport.h"

namespace cppmicroservices::service::component::runtime::dto {

struct US_ServiceComponent_EXPORT ComponentDescriptionDTO {
  std::string name;  // the implementation class unless the manifest names it
  cppmicroservices::framework::dto::BundleDTO bundle;
  std::string scope;  // the service scope, "singleton" by default
  std::string implementationClass;
  bool defaultEnabled = false;  // the manifest's "enabled", true by default
  bool immediate = false;       // as declared, else true exactly when it offers no service
  std::vector<std::string> serviceInterfaces;                         // empty: it offers no service
  std::unordered_map<std::string, cppmicroservices::Any> properties;  // as declared
  std::vector<ReferenceDTO> references;                               // in declaration order
  std::string activate;                                               // "Activate"
  std::string deactivate;                                             // "Deactivate"
  std::string modified;                                               // "Modified"
};

}  // namespace cppmicroservices::service::component::runtime::dto
