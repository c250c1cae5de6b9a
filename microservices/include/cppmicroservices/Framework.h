#pragma once
// The framework instance, itself the system bundle (id 0, "system_bundle").
//
// Init makes the system bundle's context valid (state STARTING); Start runs Init if needed and
// makes the framework ACTIVE (FRAMEWORK_STARTED). Stop sends BUNDLE_STOPPING for the system
// bundle, stops every other bundle that runs and leaves each INSTALLED (uninstalling none, so a
// restarted framework has them all), unregisters every service, drops every listener and
// invalidates the system bundle's context; it completes before returning. WaitForStop returns
// FRAMEWORK_STOPPED once the framework is stopped (at once when it is not running), or
// FRAMEWORK_WAIT_TIMEDOUT after `timeout` (zero waits without limit). Thread-safe.

#include <chrono>

#include "cppmicroservices/Bundle.h"
#include "cppmicroservices/FrameworkConfig.h"

namespace cppmicroservices {

class FrameworkEvent;

class US_Framework_EXPORT Framework : public Bundle {
 public:
  // Throws std::logic_error if `b` is not a system bundle.
  explicit Framework(Bundle b);
  Framework(const Framework& fw);
  Framework(Framework&& fw) noexcept;
  Framework& operator=(const Framework& fw);
  Framework& operator=(Framework&& fw) noexcept;
  ~Framework() override;

  void Init();
  FrameworkEvent WaitForStop(const std::chrono::milliseconds& timeout);
};

}  // namespace cppmicroservices
