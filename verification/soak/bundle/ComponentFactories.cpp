// The entry points through which the component runtime enters a soak bundle, as a code
// generator would write them from the manifest.
#include <array>
#include <memory>
#include <new>
#include <string>
#include <tuple>

#include <cppmicroservices/BundleInitialization.h>
#include <cppmicroservices/GlobalConfig.h>
#include <cppmicroservices/servicecomponent/detail/ComponentInstanceImpl.hpp>

#include <connector/common/DeferredService.h>
#include <connector/json/JsonSerializer.h>

#include "SoakService.h"

CPPMICROSERVICES_INITIALIZE_BUNDLE

namespace {

namespace scd = cppmicroservices::service::component::detail;

using SoakInstance =
    scd::ComponentInstanceImpl<soak::SoakService, std::tuple<connector::common::DeferredService>,
                               std::shared_ptr<connector::json::JsonSerializer>>;

}  // namespace

extern "C" US_ABI_EXPORT scd::ComponentInstance* NewInstance_soak_SoakService() {
  return new (std::nothrow) SoakInstance(std::array<std::string, 1>{"JsonSerializer"});
}

extern "C" US_ABI_EXPORT void DeleteInstance_soak_SoakService(scd::ComponentInstance* instance) {
  delete instance;
}
