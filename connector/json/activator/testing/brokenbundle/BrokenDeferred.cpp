// A deferred bundle built with the wrong factory pair: its component is named "qztest::Broken",
// so a runtime looks up NewInstance_qztest_Broken, yet the pair is exported under the
// implementation class. Creating the component therefore fails on every runtime.
#include <new>
#include <tuple>

#include <cppmicroservices/BundleInitialization.h>
#include <cppmicroservices/GlobalConfig.h>
#include <cppmicroservices/servicecomponent/detail/ComponentInstanceImpl.hpp>

#include <connector/common/DeferredService.h>

namespace qztest {
class Unbuildable final : public connector::common::DeferredService {};
}  // namespace qztest

CPPMICROSERVICES_INITIALIZE_BUNDLE

namespace {
namespace scd = cppmicroservices::service::component::detail;
using Instance =
    scd::ComponentInstanceImpl<qztest::Unbuildable, std::tuple<connector::common::DeferredService>>;
}  // namespace

extern "C" US_ABI_EXPORT scd::ComponentInstance* NewInstance_qztest_Unbuildable() {
  return new (std::nothrow) Instance();
}

extern "C" US_ABI_EXPORT void DeleteInstance_qztest_Unbuildable(scd::ComponentInstance* instance) {
  delete instance;
}
