// The entry points through which the Declarative Services runtime enters this library: the
// bundle-context setter and one factory pair per component, named NewInstance_/DeleteInstance_
// followed by the component's implementation class with "::" replaced by "_". These are what a
// code generator would write from the manifest; keep them in step with manifest.json.
#include <new>
#include <tuple>

#include <cppmicroservices/BundleInitialization.h>
#include <cppmicroservices/GlobalConfig.h>
#include <cppmicroservices/servicecomponent/detail/ComponentInstanceImpl.hpp>

#include <connector/common/DeferredService.h>

#include "GreetingService.h"

CPPMICROSERVICES_INITIALIZE_BUNDLE

namespace {

namespace scd = cppmicroservices::service::component::detail;

// Offered as DeferredService, made with no constructor arguments: the component has no
// references (it finds the serializer itself, see GreetingService.h).
using GreetingInstance = scd::ComponentInstanceImpl<example::greeting::GreetingService,
                                                    std::tuple<connector::common::DeferredService>>;

}  // namespace

extern "C" US_ABI_EXPORT scd::ComponentInstance* NewInstance_example_greeting_GreetingService() {
  return new (std::nothrow) GreetingInstance();
}

extern "C" US_ABI_EXPORT void DeleteInstance_example_greeting_GreetingService(
    scd::ComponentInstance* instance) {
  delete instance;
}
