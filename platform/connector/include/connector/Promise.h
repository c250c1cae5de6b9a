#pragma once
// connector::Promise<T>: the resolving side of a connector::Future<T>. Resolves its state once,
// with a value or an exception, or closes it without a result; futures of the state see the
// outcome (see connector/Future.h for the consumer operations).
//
// Ownership: movable, not copyable; shares the state with its futures. A promise destroyed while
// its state is still pending closes the state, so that no waiter is left blocked (get() then throws
// "Future closed without a result.").
//
// Thread-safety: one promise object is used by one thread at a time; resolution is guarded by the
// state's mutex, so futures may wait on other threads. The continuation runs on the resolving
// thread, after the state's mutex is released.
//
// Throws: setValue and setException throw std::runtime_error "Promise already resolved." when a
// result is stored already (the first result stays); on a closed state both do nothing (the value
// is dropped). Whatever the continuation throws reaches the resolving caller, after the waiters
// were woken. Every operation on a moved-from promise throws std::logic_error "Promise has no
// state.".
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "connector/Future.h"

namespace connector {

template <class T>
class Promise {
 public:
  using State = detail::SharedFutureState<T>;

  // A promise of a new, pending state; throws only std::bad_alloc.
  Promise() : state(State::create()) {}

  // Takes the state over; the source is left without one.
  Promise(Promise&&) noexcept = default;
  // Closes this promise's own pending state first, then takes `other`'s over.
  Promise& operator=(Promise&& other) noexcept {
    if (this != &other) {
      abandon();
      state = std::move(other.state);
    }
    return *this;
  }
  Promise(const Promise&) = delete;
  Promise& operator=(const Promise&) = delete;

  // Closes a state still pending, so that no waiter is left blocked.
  ~Promise() { abandon(); }

  // A new handle on the shared state; may be called more than once.
  Future<T> getFuture() const { return Future<T>(requireState()); }

  // Resolves with `value`: waiters wake, then the continuation runs on this thread. Throws
  // std::runtime_error "Promise already resolved." when a result is stored (it stays); on a
  // closed state the value is dropped. A failed allocation changes nothing.
  void setValue(T value) {
    std::shared_ptr<State> s = requireState();
    // Allocated before the lock is taken, so that a failed allocation changes nothing.
    auto holder = std::make_unique<T>(std::move(value));
    std::unique_lock<std::mutex> lock(s->mutex);
    switch (s->status) {
      case detail::FutureStatus::Pending:
        s->status = detail::FutureStatus::HasValue;
        s->result = holder.release();
        s->signalResolved(lock);
        return;
      case detail::FutureStatus::Closed:
        lock.unlock();  // the value is destroyed without the state's lock held
        return;
      default:
        throw std::runtime_error("Promise already resolved.");
    }
  }

  // Resolves with `exception`, as setValue resolves with a value.
  void setException(const std::exception_ptr& exception) {
    // Our own reference: the continuation may release the last promise (this very object), and
    // the state must outlive the wake-up that follows it.
    std::shared_ptr<State> s = requireState();
    s->setException(exception);
  }

  // The same with a copy of `exception` (its static type E).
  template <class E>
  void setException(const E& exception) {
    setException(std::make_exception_ptr(exception));
  }

  // Closes a pending state: waiters wake and find no result; a held continuation is never run.
  // Returns false (and changes nothing) when the state holds a result or was closed already.
  bool close() {
    std::shared_ptr<State> s = requireState();
    std::unique_lock<std::mutex> lock(s->mutex);
    if (s->status != detail::FutureStatus::Pending) {
      return false;
    }
    s->status = detail::FutureStatus::Closed;
    s->signalResolved(lock);
    return true;
  }

 private:
  const std::shared_ptr<State>& requireState() const {
    if (!state) {
      throw std::logic_error("Promise has no state.");
    }
    return state;
  }

  void abandon() noexcept {
    if (state) {
      close();
    }
  }

  std::shared_ptr<State> state;
};

}  // namespace connector
