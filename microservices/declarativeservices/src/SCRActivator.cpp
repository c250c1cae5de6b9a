// Entry points of the Declarative Services bundle: the framework starts the runtime through
// the bundle activator when the bundle starts and stops it when the bundle stops.

#include <atomic>
#include <memory>
#include <new>

#include "IntrospectionService.h"
#include "Report.h"
#include "ServiceComponentRuntime.h"
#include "cppmicroservices/BundleActivator.h"
#include "cppmicroservices/BundleContext.h"
#include "cppmicroservices/GlobalConfig.h"
#include "cppmicroservices/ServiceRegistration.h"

namespace cppmicroservices::scrimpl {
namespace {

class SCRActivator final : public cppmicroservices::BundleActivator {
 public:
  void Start(cppmicroservices::BundleContext context) override {
    // Must be owned by a shared_ptr before its Start runs: Start takes weak_from_this for the
    // bundle listener.
    runtime = std::make_shared<ServiceComponentRuntime>(context);
    // The service gets only a weak pointer, so a client still holding it after Stop does not keep
    // the runtime alive.
    auto service =
        std::make_shared<IntrospectionService>(std::weak_ptr<ServiceComponentRuntime>(runtime));
    service->FollowInstallations(context);
    // Takes on the bundles already active before the service is registered, so the first client to
    // find it sees their components.
    runtime->Start();
    introspection = context.RegisterService<Introspection>(std::move(service));
  }

  void Stop(cppmicroservices::BundleContext) override {
    // Nobody looks at components while they end.
    if (introspection) {
      // Unregister throws when the registration is no longer valid; the runtime below must be
      // stopped all the same.
      try {
        introspection.Unregister();
      } catch (const std::exception&) {
      }
      introspection = cppmicroservices::ServiceRegistration<Introspection>();
    }
    if (runtime) {
      runtime->Stop();
      runtime.reset();
    }
  }

 private:
  using Introspection = cppmicroservices::service::component::runtime::ServiceComponentRuntime;

  std::shared_ptr<ServiceComponentRuntime> runtime;
  cppmicroservices::ServiceRegistration<Introspection> introspection;
};

// Written by the exported setter below; atomic, so a store from one thread and a read from another
// do not race.
std::atomic<cppmicroservices::BundleContextPrivate*> bundleContextInstance{nullptr};

}  // namespace
}  // namespace cppmicroservices::scrimpl

extern "C" US_ABI_EXPORT void _us_set_bundle_context_instance_declarative_services(
    cppmicroservices::BundleContextPrivate* context) {
  cppmicroservices::scrimpl::bundleContextInstance.store(context);
}

extern "C" US_ABI_EXPORT cppmicroservices::BundleActivator*
_us_create_activator_declarative_services() {
  // Null when memory is short: no exception crosses the C entry point.
  return new (std::nothrow) cppmicroservices::scrimpl::SCRActivator();
}

extern "C" US_ABI_EXPORT void _us_destroy_activator_declarative_services(
    cppmicroservices::BundleActivator* activator) {
  // Deletes through the base class, whose destructor is virtual; a null activator is harmless.
  delete activator;
}
