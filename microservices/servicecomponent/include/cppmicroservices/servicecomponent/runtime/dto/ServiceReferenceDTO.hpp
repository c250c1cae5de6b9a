#pragma once

// A snapshot of a registered service: its id, the bundle that registered it, its properties and
// the bundles using it when the snapshot was made. Plain data: copied freely, throws nothing.

#include <string>
#include <unordered_map>
#include <vector>

#include "cppmicroservices/Any.h"
#include "cppmicroservices/servicecomponent/ServiceComponentExport.h"

namespace cppmicroservices::framework::dto {

struct US_ServiceComponent_EXPORT ServiceReferenceDTO {
  unsigned long id = 0;      // the "service.id" property
  unsigned long bundle = 0;  // id of the registering bundle
  std::unordered_map<std::string, cppmicroservices::Any> properties;
  std::vector<unsigned long> usingBundles;  // ids
};

}  // namespace cppmicroservices::framework::dto
