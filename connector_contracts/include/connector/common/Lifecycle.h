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

  // Hooks, in this slot order after the destructor. onStart() runs before the object is marked
  // running, onStop() after the mark is cleared; either may throw to the framework.
  virtual void onStart() {}
  virtual void onStop() {}

  // Runs onStart(), then marks the object running; an exception from onStart() leaves it
  // stopped and propagates. Called by the framework, not concurrently with stop().
  void start() {
    onStart();
    running.store(true);
  }

  // Clears the mark, then runs onStop(), whose exception propagates with the object stopped.
  void stop() {
    running.store(false);
    onStop();
  }

  // Whether start() completed and stop() has not begun since; any thread.
  bool isRunning() const noexcept { return running.load(); }

 protected:
  std::atomic<bool> running{false};
};

}  // namespace connector::common
