#pragma once
// connector::detail::SharedFutureState<T>: the record that a future and its promise side share:
// resolution status, result (a value or an exception) and at most one continuation.
//
// Ownership: always held by std::shared_ptr and made only through create() (one allocation for
// the state and its counts; signalResolved needs the self-reference). The state owns its result
// holder and its continuation.
//
// Thread-safety: `mutex` guards every member below it. Resolving operations run the continuation
// and wake the waiters after releasing it. Whoever resolves must hold a shared_ptr to the state
// for the length of the call.
//
// Throws: setException throws std::runtime_error "Promise already resolved." when a result is
// stored already; whatever a continuation throws reaches the resolving caller, after the waiters
// have been woken. The destructor never throws.
//
// Callers outside the connector framework use connector::Future<T> and connector::Promise<T>, not
// this type. The member definitions live in connector/Future.h, included at the end.
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "connector/detail/FutureContinuation.h"
#include "connector/detail/Visibility.h"

namespace connector::detail {

enum class FutureStatus : std::uint32_t {
  Pending = 0,       // not resolved yet
  HasValue = 1,      // `result` points to a heap T
  HasException = 2,  // `result` points to a heap std::exception_ptr
  Closed = 3,        // no result; a later resolution is ignored
};

static_assert(sizeof(FutureStatus) == 4, "the status is a 32-bit field of the shared state");

// Bits of SharedFutureState::continuationFlags.
inline constexpr std::uint16_t kContinuationAttached = 0x1;

template <class T>
class CONNECTOR_VISIBLE SharedFutureState
    : public std::enable_shared_from_this<SharedFutureState<T>> {
  struct CreateKey {
    explicit CreateKey() = default;
  };

 public:
  using Status = FutureStatus;

  // A Pending state, the only way to make one; throws only std::bad_alloc.
  static std::shared_ptr<SharedFutureState> create() {
    return std::make_shared<SharedFutureState>(CreateKey{});
  }

  explicit SharedFutureState(CreateKey) {}
  // Frees the result and the continuation without running it; never throws.
  ~SharedFutureState();

  SharedFutureState(const SharedFutureState&) = delete;
  SharedFutureState& operator=(const SharedFutureState&) = delete;

  // Resolves with `exception` (takes `mutex` itself); ignored when the state is Closed, throws
  // std::runtime_error "Promise already resolved." when a result is stored already.
  void setException(const std::exception_ptr& exception);

  // Called right after a resolving operation stored its result (or closed the state), with `lock`
  // holding `mutex`; returns with it released. Runs and drops the continuation when a result is
  // stored, then wakes all waiters.
  void signalResolved(std::unique_lock<std::mutex>& lock);

  std::mutex mutex;
  std::condition_variable resultReady;  // waiters for a status other than Pending
  void* result = nullptr;               // owning; meaningful only with HasValue or HasException
  std::unique_ptr<FutureContinuation<T>> continuation;
  Status status = Status::Pending;
  std::uint16_t continuationFlags = 0;  // kContinuationAttached while `continuation` is held
};

}  // namespace connector::detail

// The members above need the complete connector::Future<T>.
#include "connector/Future.h"  // IWYU pragma: export
