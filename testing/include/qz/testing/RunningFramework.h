#pragma once
// For tests: a real framework, started by the constructor and stopped (and waited for) by the
// destructor, with helpers to install the bundles a test runs on, such as the Declarative
// Services runtime, the bundle under test and a bundle of test components. Unless told
// otherwise it is also the process's framework for as long as it lives (through
// foundation::cppmicroservices), as the host program makes its own.
//
// Owns its framework; bundles and services obtained through it are the framework's and are
// invalid once it is gone. Used from the test's thread; the framework itself is thread-safe.
// install() throws std::runtime_error unless the file holds exactly one bundle; otherwise the
// framework's own exceptions pass through.
#include <memory>
#include <string>

#include <cppmicroservices/Bundle.h>
#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/Framework.h>

namespace qz::testing {

class RunningFramework {
 public:
  // Whether the framework is also the process's (foundation::cppmicroservices) while it lives.
  enum class Publish { AsProcessFramework, No };

  // Creates and starts a framework; throws what the framework throws.
  explicit RunningFramework(Publish publish = Publish::AsProcessFramework);
  // Stops the framework and waits for it, then withdraws it as the process's if it was published.
  ~RunningFramework();
  RunningFramework(const RunningFramework&) = delete;
  RunningFramework& operator=(const RunningFramework&) = delete;

  // The system bundle's context.
  cppmicroservices::BundleContext context() const { return systemContext; }
  // The framework itself.
  const std::shared_ptr<cppmicroservices::Framework>& framework() const { return running; }

  // Installs the one bundle in `path` without starting it.
  cppmicroservices::Bundle install(const std::string& path);
  // Installs and starts the one bundle in `path`.
  cppmicroservices::Bundle start(const std::string& path);

  // The highest ranked service of type S, or null when there is none.
  template <class S>
  std::shared_ptr<S> service() const {
    cppmicroservices::BundleContext system = systemContext;
    const auto reference = system.GetServiceReference<S>();
    return reference ? system.GetService(reference) : nullptr;
  }

 private:
  std::shared_ptr<cppmicroservices::Framework> running;
  cppmicroservices::BundleContext systemContext;
  bool published;
};

}  // namespace qz::testing
