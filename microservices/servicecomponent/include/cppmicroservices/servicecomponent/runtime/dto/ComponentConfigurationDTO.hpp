#pragma once

// One configuration of a component, i.e. what the runtime keeps for an enabled component of an
// active bundle: its state, id, component properties and references. A snapshot, never updated
// after it was made. Plain data: copied freely, throws nothing.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "ComponentDescriptionDTO.hpp"
#include "SatisfiedReferenceDTO.hpp"
#include "UnsatisfiedReferenceDTO.hpp"
#include "cppmicroservices/Any.h"
#include "cppmicroservices/servicecomponent/ServiceComponentExport.h"

namespace cppmicroservices::service::component::runtime::dto {

enum class ComponentState : uint8_t {
  UNSATISFIED_REFERENCE,  // a mandatory reference has no service; nothing is registered
  SATISFIED,              // its services are registered, the implementation is not created
  ACTIVE                  // the implementation object is created and activated
};

struct US_ServiceComponent_EXPORT ComponentConfigurationDTO {
  ComponentDescriptionDTO description;
  ComponentState state = ComponentState::UNSATISFIED_REFERENCE;
  unsigned long id = 0;  // the "component.id" property
  // The declared properties plus "component.name" and "component.id".
  std::unordered_map<std::string, cppmicroservices::Any> properties;
  std::vector<SatisfiedReferenceDTO> satisfiedReferences;
  std::vector<UnsatisfiedReferenceDTO> unsatisfiedReferences;
};

}  // namespace cppmicroservices::service::component::runtime::dto
