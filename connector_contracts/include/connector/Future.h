#pragma once
// connector::Future<T>: the consumer's handle on the result of an operation, for deliveries
// Future<std::unique_ptr<connector::Message>>. A future shares its state with the promise side
// (connector::Promise<T> of the connector framework) and with any other future of that state.
//
// Ownership: a future is movable, not copyable; the state lives as long as its last future or
// promise. Moving leaves the source without a state (isValid() false).
//
// Thread-safety: one future object is used by one thread at a time; different futures of one
// state may be used from different threads. The state's own mutex guards the result.
//
// Every operation but isValid() on a future without a state throws std::logic_error
// "Future has no state.".
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "connector/detail/FutureContinuation.h"
#include "connector/detail/SharedFutureState.h"

namespace connector {

namespace detail {
struct FutureAccess;
}

template <class T>
class Future {
 public:
  using State = detail::SharedFutureState<T>;

  // A future of `sharedState`; one of a null state is not valid.
  explicit Future(std::shared_ptr<State> sharedState) noexcept
      : state(std::move(sharedState)), valid(state != nullptr) {}

  // Takes `other`'s state over; `other` is left without one.
  Future(Future&& other) noexcept
      : state(std::move(other.state)), valid(other.valid.exchange(false)) {}

  Future& operator=(Future&& other) noexcept {
    if (this != &other) {
      valid.store(false);
      state = std::move(other.state);
      valid.store(other.valid.exchange(false));
    }
    return *this;
  }

  Future(const Future&) = delete;
  Future& operator=(const Future&) = delete;

  // Relaxed: another thread may read `valid` while the future lives, never while it is destroyed.
  ~Future() { valid.store(false, std::memory_order_relaxed); }

  // Whether this future has a state (it was not moved from); never blocks, never throws.
  bool isValid() const noexcept { return valid.load(); }

  // True once a result is stored or the state was closed; never blocks.
  bool isReady() const {
    State& s = requireState();
    std::lock_guard<std::mutex> hold(s.mutex);
    return s.status != detail::FutureStatus::Pending;
  }

  // Blocks until isReady().
  void wait() const {
    State& s = requireState();
    std::unique_lock<std::mutex> lock(s.mutex);
    s.resultReady.wait(lock, [&s] { return s.status != detail::FutureStatus::Pending; });
  }

  // Blocks until isReady(), at most `timeout`; returns isReady().
  template <class Rep, class Period>
  bool waitFor(const std::chrono::duration<Rep, Period>& timeout) const {
    State& s = requireState();
    std::unique_lock<std::mutex> lock(s.mutex);
    return s.resultReady.wait_for(lock, timeout,
                                  [&s] { return s.status != detail::FutureStatus::Pending; });
  }

  // Waits, then moves the value out (a second get() yields a moved-from T) or rethrows the stored
  // exception; a closed state throws std::runtime_error "Future closed without a result.".
  T get() {
    State& s = requireState();
    std::unique_lock<std::mutex> lock(s.mutex);
    s.resultReady.wait(lock, [&s] { return s.status != detail::FutureStatus::Pending; });
    switch (s.status) {
      case detail::FutureStatus::HasValue:
        return std::move(*static_cast<T*>(s.result));
      case detail::FutureStatus::HasException:
        std::rethrow_exception(*static_cast<std::exception_ptr*>(s.result));
      default:
        throw std::runtime_error("Future closed without a result.");
    }
  }

  // Attaches `function`, a callable taking Future<T>&, run once on the resolving thread with a
  // future of this state; run at once on the calling thread when a result is stored already (what
  // it throws then reaches the caller of then()). A closed state keeps it and never runs it. A
  // second continuation while one is held throws std::logic_error "A continuation is already
  // attached.".
  template <class F>
  void then(F&& function) {
    using Callable = detail::CallableContinuation<T, std::decay_t<F>>;
    State& s = requireState();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.status == detail::FutureStatus::HasValue ||
        s.status == detail::FutureStatus::HasException) {
      lock.unlock();
      Future<T> resolved(s.shared_from_this());
      function(resolved);
      return;
    }
    if (s.continuation) {
      throw std::logic_error("A continuation is already attached.");
    }
    s.continuation = std::make_unique<Callable>(std::forward<F>(function));
    s.continuationFlags |= detail::kContinuationAttached;
  }

 private:
  friend struct detail::FutureAccess;

  State& requireState() const {
    if (!state) {
      throw std::logic_error("Future has no state.");
    }
    return *state;
  }

  std::shared_ptr<State> state;
  std::atomic<bool> valid;
};

namespace detail {

// For the connector framework and tests only: the state behind a future.
struct FutureAccess {
  template <class T>
  static const std::shared_ptr<SharedFutureState<T>>& state(const Future<T>& future) noexcept {
    return future.state;
  }
};

// Wakes the waiters on scope exit, also when a continuation throws.
class NotifyAllOnExit {
 public:
  explicit NotifyAllOnExit(std::condition_variable& waiters) noexcept : cv(waiters) {}
  ~NotifyAllOnExit() { cv.notify_all(); }
  NotifyAllOnExit(const NotifyAllOnExit&) = delete;
  NotifyAllOnExit& operator=(const NotifyAllOnExit&) = delete;

 private:
  std::condition_variable& cv;
};

template <class T>
SharedFutureState<T>::~SharedFutureState() {
  // Only the last owner gets here, and every other user held an owner while it used the state,
  // so nothing else can hold the mutex or read the result: it is not taken.
  if (status == Status::HasValue) {
    delete static_cast<T*>(result);
  } else if (status == Status::HasException) {
    delete static_cast<std::exception_ptr*>(result);
  }
  // A continuation still held is dropped uncalled.
  continuation.reset();
}

template <class T>
void SharedFutureState<T>::setException(const std::exception_ptr& exception) {
  std::unique_lock<std::mutex> lock(mutex);
  switch (status) {
    case Status::Pending: {
      // Allocate before changing the status, so that a failed allocation leaves the state Pending.
      auto holder = std::make_unique<std::exception_ptr>(exception);
      status = Status::HasException;
      result = holder.release();
      signalResolved(lock);
      break;
    }
    case Status::Closed:
      break;
    default:
      throw std::runtime_error("Promise already resolved.");
  }
}

template <class T>
void SharedFutureState<T>::signalResolved(std::unique_lock<std::mutex>& lock) {
  if (continuation && (status == Status::HasValue || status == Status::HasException)) {
    // Declared first so that it runs last: after the temporary future and the continuation are
    // gone, and also when the continuation throws.
    NotifyAllOnExit wake(resultReady);
    std::unique_ptr<FutureContinuation<T>> taken = std::move(continuation);
    continuationFlags = 0;
    lock.unlock();
    Future<T> resolved(this->shared_from_this());
    taken->call(resolved);
    return;
  }
  lock.unlock();
  resultReady.notify_all();
}

}  // namespace detail

// A future already resolved with a copy of `exception` (its static type E); throws only
// std::bad_alloc.
template <class T, class E>
Future<T> makeFailedFuture(const E& exception) {
  // Resolved before anyone else can see it: there is no lock to take, no waiter to wake and no
  // continuation to run, so setException's work is not done.
  auto state = detail::SharedFutureState<T>::create();
  state->result = new std::exception_ptr(std::make_exception_ptr(exception));
  state->status = detail::FutureStatus::HasException;
  return Future<T>(std::move(state));
}

}  // namespace connector
