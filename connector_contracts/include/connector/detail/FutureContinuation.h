#pragma once
// connector::detail::FutureContinuation<T>: what a future state runs once its result arrives.
// The state owns it and destroys it through the virtual destructor, called or not. call() runs on
// the thread that resolves the state, with no lock held; whatever it throws reaches that thread.
#include <type_traits>
#include <utility>

#include "connector/detail/Visibility.h"

namespace connector {

template <class T>
class Future;

namespace detail {

template <class T>
class CONNECTOR_VISIBLE FutureContinuation {
 public:
  virtual ~FutureContinuation() = default;
  // Runs once, with the resolved future, on the resolving thread and with no lock held.
  virtual void call(Future<T>& resolved) = 0;
};

// Adapts any callable taking Future<T>& to the continuation interface.
template <class T, class F>
class CallableContinuation final : public FutureContinuation<T> {
 public:
  // Keeps `function` and calls it with the resolved future.
  explicit CallableContinuation(F function) : callable(std::move(function)) {}
  void call(Future<T>& resolved) override { callable(resolved); }

 private:
  F callable;
};

}  // namespace detail
}  // namespace connector
