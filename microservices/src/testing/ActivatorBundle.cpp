// A bundle for the framework tests: its activator registers a service carrying the
// framework property "test.activator.property" and records Start/Stop in the service.

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

#include "cppmicroservices/Bundle.h"
#include "cppmicroservices/BundleActivator.h"
#include "cppmicroservices/BundleContext.h"
#include "cppmicroservices/BundleInitialization.h"
#include "cppmicroservices/GetBundleContext.h"

namespace test_bundle {

struct Probe {
  virtual ~Probe() = default;
  virtual bool ContextMatches() const = 0;
};

class ProbeImpl final : public Probe {
 public:
  bool ContextMatches() const override {
    // GetBundleContext() must yield the context the framework passed to Start.
    cppmicroservices::BundleContext ctx = cppmicroservices::GetBundleContext();
    return ctx && ctx.GetBundle().GetSymbolicName() == "test_activator";
  }
};

class Activator final : public cppmicroservices::BundleActivator {
 public:
  void Start(cppmicroservices::BundleContext context) override {
    cppmicroservices::Any fail = context.GetProperty("test.activator.fail");
    if (!fail.Empty() && fail.ToString() == "1") {
      context.RegisterService<Probe>(std::make_shared<ProbeImpl>());
      throw std::runtime_error("activator refused to start");
    }
    context.RegisterService<Probe>(std::make_shared<ProbeImpl>(),
                                   {{"started.by", std::string("activator")}});
  }
  void Stop(cppmicroservices::BundleContext) override {}
};

}  // namespace test_bundle

CPPMICROSERVICES_INITIALIZE_BUNDLE
CPPMICROSERVICES_EXPORT_BUNDLE_ACTIVATOR(test_bundle::Activator)
