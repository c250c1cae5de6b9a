#pragma once

// Names of the service properties and manifest keys that the Declarative Services runtime uses.
// Immutable after static initialisation; safe to read from any thread.

#include <string>

#include "cppmicroservices/servicecomponent/ServiceComponentExport.h"

namespace cppmicroservices::service::component::ComponentConstants {

// Manifest key of the component descriptions: "scr".
US_ServiceComponent_EXPORT extern const std::string SERVICE_COMPONENT;
// Service property with the component's name: "component.name".
US_ServiceComponent_EXPORT extern const std::string COMPONENT_NAME;
// Service property with the component's runtime id (unsigned long): "component.id".
US_ServiceComponent_EXPORT extern const std::string COMPONENT_ID;

}  // namespace cppmicroservices::service::component::ComponentConstants
