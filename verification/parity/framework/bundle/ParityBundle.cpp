// The parity tests' bundle: its activator registers a ParityProbe service and counts its starts
// and stops in it.
#include <memory>

#include "../ParityProbe.h"
#include "cppmicroservices/BundleActivator.h"
#include "cppmicroservices/BundleContext.h"
#include "cppmicroservices/BundleInitialization.h"

namespace qz::parity {
namespace {

class Activator final : public cppmicroservices::BundleActivator {
 public:
  void Start(cppmicroservices::BundleContext context) override {
    registration = context.RegisterService<ParityProbe>(std::make_shared<ParityProbe>());
  }
  void Stop(cppmicroservices::BundleContext) override {}

 private:
  cppmicroservices::ServiceRegistration<ParityProbe> registration;
};

}  // namespace
}  // namespace qz::parity

CPPMICROSERVICES_INITIALIZE_BUNDLE
CPPMICROSERVICES_EXPORT_BUNDLE_ACTIVATOR(qz::parity::Activator)
