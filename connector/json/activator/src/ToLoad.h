#pragma once
// ToLoad: the pending record of one arrival of a deferred service. One record is shared by the
// pending sets of every message type that the service declares and is owned by std::shared_ptr
// (the sets and, while a load runs, that load's snapshot).
//
// The record moves only forwards: unclaimed (loading false) -> claimed (loading true,
// loadingThread set just after the claim) -> finished (loaded true). Exactly one load wins the
// claim by exchanging `loading`; only that load writes `loadingThread` and `loaded`, others read
// them without a lock. Nothing here throws.
#include <atomic>
#include <thread>

#include <connector/common/DeferredService.h>
#include <cppmicroservices/ServiceReference.h>

namespace connector::json {

struct ToLoad {
  explicit ToLoad(const cppmicroservices::ServiceReference<connector::common::DeferredService>& ref)
      : reference(ref) {}
  ToLoad(const ToLoad&) = delete;
  ToLoad& operator=(const ToLoad&) = delete;

  cppmicroservices::ServiceReference<connector::common::DeferredService> reference;
  std::atomic<bool> loading{false};
  std::atomic<bool> loaded{false};
  std::atomic<std::thread::id> loadingThread{std::thread::id()};
};

}  // namespace connector::json
