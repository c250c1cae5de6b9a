#pragma once

// A snapshot of a bundle, as the Declarative Services runtime describes the bundle that declares
// a component. Plain data: copied freely, never updated after it was made, throws nothing.

#include <cstdint>
#include <string>

#include "cppmicroservices/servicecomponent/ServiceComponentExport.h"

namespace cppmicroservices::framework::dto {

struct US_ServiceComponent_EXPORT BundleDTO {
  unsigned long id = 0;  // Bundle::GetBundleId()
  // When the bundle was installed, in seconds since the epoch; this runtime gives a bundle
  // installed before it started the time it started.
  unsigned long lastModified = 0;
  uint32_t state = 0;  // a Bundle::State value
  std::string symbolicName;
  std::string version;  // "0.0.0" when the manifest gives none
};

}  // namespace cppmicroservices::framework::dto
