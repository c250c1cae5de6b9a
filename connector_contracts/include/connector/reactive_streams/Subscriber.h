#pragma once
// connector::reactive_streams::Subscriber<T>: receives a publisher's items.
//
// Protocol (the signals of one subscription never overlap and arrive in this order):
//   onSubscribe(subscription)          exactly once, first;
//   onNext(item)                       at most as many times as requested so far;
//   onError(exception) | onComplete()  at most one of the two, last; may come without any request
//                                      (an empty or failed stream needs no demand).
// After the terminal signal or cancel() nothing more arrives. A subscriber that wants everything
// calls request(std::numeric_limits<std::size_t>::max()) in onSubscribe. Callbacks should not
// throw; a publisher that meets an exception from onNext cancels the subscription and signals
// onError with it.
#include <exception>
#include <memory>

#include "connector/detail/Visibility.h"
#include "connector/reactive_streams/Subscription.h"

namespace connector::reactive_streams {

template <class T>
class CONNECTOR_VISIBLE Subscriber {
 public:
  virtual ~Subscriber() = default;
  // Exactly once, first: the link to pull items through (subscription->request(n)).
  virtual void onSubscribe(std::shared_ptr<Subscription> subscription) = 0;
  // One requested item; never more items than requested so far.
  virtual void onNext(T item) = 0;
  // The stream failed with `error`; the last signal.
  virtual void onError(std::exception_ptr error) = 0;
  // The stream ended with every item sent; the last signal.
  virtual void onComplete() = 0;
};

}  // namespace connector::reactive_streams
