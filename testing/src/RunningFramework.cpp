/*
 * Brings a framework up in the constructor and takes it down in the destructor, with start() built
 * on install().
 */
#include "qz/testing/RunningFramework.h"

#include <chrono>
#include <stdexcept>

#include <cppmicroservices/FrameworkEvent.h>
#include <cppmicroservices/FrameworkFactory.h>

#include <foundation/cppmicroservices/Framework.h>

namespace qz::testing {

RunningFramework::RunningFramework(Publish publish)
    : running(std::make_shared<cppmicroservices::Framework>(
          cppmicroservices::FrameworkFactory().NewFramework())),
      published(publish == Publish::AsProcessFramework) {
  running->Start();
  // Taken after Start(), because a framework that is not yet initialised has no valid context.
  systemContext = running->GetBundleContext();
  if (published) {
    foundation::cppmicroservices::setFramework(running);
  }
}

RunningFramework::~RunningFramework() {
  running->Stop();
  // A zero timeout waits without limit. The process-wide entry is cleared only afterwards, so code
  // that runs during the stop can still find the framework.
  running->WaitForStop(std::chrono::milliseconds::zero());
  if (published) {
    foundation::cppmicroservices::clearFramework();
  }
}

cppmicroservices::Bundle RunningFramework::install(const std::string& path) {
  const auto bundles = systemContext.InstallBundles(path);
  if (bundles.size() != 1) {
    throw std::runtime_error("expected one bundle in " + path);
  }
  return bundles.front();
}

cppmicroservices::Bundle RunningFramework::start(const std::string& path) {
  cppmicroservices::Bundle bundle = install(path);
  bundle.Start();
  return bundle;
}

}  // namespace qz::testing
