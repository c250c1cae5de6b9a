#pragma once

// A reference of a component configuration that keeps it unsatisfied, with the services that
// match it (fewer than it needs, usually none). Plain data: throws nothing.

#include <string>
#include <vector>

#include "ServiceReferenceDTO.hpp"

namespace cppmicroservices::service::component::runtime::dto {

struct UnsatisfiedReferenceDTO {
  std::string name;    // the declared reference's name
  std::string target;  // the filter in force; empty when none
  std::vector<cppmicroservices::framework::dto::ServiceReferenceDTO> targetServices;
};

}  // namespace cppmicroservices::service::component::runtime::dto
