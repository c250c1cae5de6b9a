#pragma once
// ToLoad: the pending record of one arrival of a deferred service. One record is shared by the
// pending lists of every message type that the service declares and is owned by std::shared_ptr
// (the lists and, while a load runs, that load's snapshot).
//
// The record moves only forwards: unclaimed (loading false) -> claimed (loading true and
// loadingThread set together, under the loader's mutex) -> finished (outcome set, then loaded
// true, under the same mutex; the gate is opened after it). Exactly one load wins the claim; only
// that load writes `loadingThread`, `claimedFor`, `outcome` and `loaded`. The atomics may be read
// without the lock; `claimedFor`, `gate` and `reportedTypes` are guarded by the loader's mutex.
// Nothing here throws.
#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <cppmicroservices/ServiceReference.h>

#include <connector/common/DeferredService.h>

namespace connector::json {

struct ToLoad {
  // How the claiming load left the record; meaningful once `loaded` is true.
  enum class Outcome : int {
    None,       // not finished yet
    Activated,  // the framework handed out the service: it was activated
    Failed,     // getting the service threw, or the framework handed out nothing
    Skipped,    // not got: the reference was gone, or another bundle used the service already
  };

  // What threads waiting for the record sleep on. Made by the first waiter; they return from the
  // wait without taking any lock, so a crowd woken at once does not queue up behind one.
  struct Gate {
    std::promise<void> opened;
    std::shared_future<void> passed = opened.get_future().share();
  };

  explicit ToLoad(cppmicroservices::ServiceReference<connector::common::DeferredService> ref)
      : reference(std::move(ref)) {}
  ToLoad(const ToLoad&) = delete;
  ToLoad& operator=(const ToLoad&) = delete;

  cppmicroservices::ServiceReference<connector::common::DeferredService> reference;
  std::atomic<bool> loading{false};
  std::atomic<bool> loaded{false};
  std::atomic<std::thread::id> loadingThread{std::thread::id()};
  std::atomic<Outcome> outcome{Outcome::None};
  std::string claimedFor;  // the message type whose load claimed the record
  std::shared_ptr<Gate> gate;
  // Registered names found still left to their placeholder after the activation, each reported
  // once.
  std::vector<std::string> reportedTypes;
};

}  // namespace connector::json
