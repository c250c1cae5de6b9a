#pragma once
// connector::common::Lifecycle: base of everything the connector framework starts and stops.
// The framework calls start() and stop(); derived classes may override the two hooks, which by
// default do nothing. `running` is atomic: any thread may read it while the framework changes it.
// start() marks the object running only after onStart() returned; stop() clears the mark before
// onStop() runs, so nobody sees a running object whose start failed or whose stop has begun. An
// exception from a hook propagates to the framework (start() then leaves the object stopped).
#include <atomic>

#include "connector/detail/Visibility.h"

namespace connector::common {

class CONNECTOR_VISIBLE Lifecycle {
 public:
  Lifecycle() = default;
  virtual ~Lifecycle() = default;

  Lifecycle(const Lifecycle&) = delete;
  Lifecycle& operator=(const Lifecycle&) = delete;

  // Hooks, in this slot order after the destructor.
  virtual void onStart() {}
  virtual void onStop() {}

  void start() {
    onStart();
    running.store(true);
  }

  void stop() {
    running.store(false);
    onStop();
  }

  bool isRunning() const noexcept { return running.load(); }

 protected:
  std::atomic<bool> running{false};
};

}  // namespace connector::common
