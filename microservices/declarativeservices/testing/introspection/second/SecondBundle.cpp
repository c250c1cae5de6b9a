// Test bundle "ds_test_introspection_second": a second bundle with components, one of them named
// apart from its class, and a declared version.

#include <memory>
#include <new>
#include <string>

#include "../../TestInterfaces.h"
#include "cppmicroservices/BundleInitialization.h"
#include "cppmicroservices/GlobalConfig.h"
#include "cppmicroservices/servicecomponent/ComponentContext.hpp"
#include "cppmicroservices/servicecomponent/detail/ComponentInstanceImpl.hpp"

CPPMICROSERVICES_INITIALIZE_BUNDLE

namespace introspection {

using Context = std::shared_ptr<cppmicroservices::service::component::ComponentContext>;

class Zeta final {
 public:
  explicit Zeta(const std::shared_ptr<dstest::IRecorder>& recorderRef) : recorder(recorderRef) {}
  void Activate(const Context&) { recorder->Record("Zeta.activate"); }

 private:
  std::shared_ptr<dstest::IRecorder> recorder;
};

class Eta final {
 public:
  explicit Eta(const std::shared_ptr<dstest::IRecorder>& recorderRef) : recorder(recorderRef) {}
  void Activate(const Context&) { recorder->Record("Eta.activate"); }

 private:
  std::shared_ptr<dstest::IRecorder> recorder;
};

}  // namespace introspection

using cppmicroservices::service::component::detail::ComponentInstance;
using cppmicroservices::service::component::detail::ComponentInstanceImpl;

// A component's factory pair is found under its name, not its class, on both runtimes.
extern "C" US_ABI_EXPORT ComponentInstance* NewInstance_second_Zeta() {
  return new (std::nothrow)
      ComponentInstanceImpl<introspection::Zeta, std::tuple<>, std::shared_ptr<dstest::IRecorder>>(
          {{"Recorder"}}, {});
}
extern "C" US_ABI_EXPORT void DeleteInstance_second_Zeta(ComponentInstance* instance) {
  delete instance;
}

extern "C" US_ABI_EXPORT ComponentInstance* NewInstance_introspection_Eta() {
  return new (std::nothrow)
      ComponentInstanceImpl<introspection::Eta, std::tuple<>, std::shared_ptr<dstest::IRecorder>>(
          {{"Recorder"}}, {});
}
extern "C" US_ABI_EXPORT void DeleteInstance_introspection_Eta(ComponentInstance* instance) {
  delete instance;
}
