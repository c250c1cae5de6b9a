#pragma once

// A reference of a component configuration that is satisfied, with the services bound to it
// (none for an optional reference without a matching service). Plain data: throws nothing.

#include <string>
#include <vector>

#include "ServiceReferenceDTO.hpp"

namespace cppmicroservices::service::component::runtime::dto {

struct SatisfiedReferenceDTO {
  std::string name;    // the declared reference's name
  std::string target;  // the filter in force; empty when none
  std::vector<cppmicroservices::framework::dto::ServiceReferenceDTO> boundServices;
};

}  // namespace cppmicroservices::service::component::runtime::dto
