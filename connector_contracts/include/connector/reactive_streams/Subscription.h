#pragma once
// connector::reactive_streams::Subscription: the link between one publisher and one subscriber,
// handed to Subscriber::onSubscribe. The subscriber pulls with request(n) (n > 0 items more; demand
// adds up and saturates) and ends the link with cancel(). Both may be called from any thread,
// also from inside the subscriber's own callbacks, and after the end of the stream (then they do
// nothing). request(0) is a protocol violation: the publisher answers with onError
// (std::invalid_argument) and ends the link. Neither operation throws.
#include <cstddef>

#include "connector/detail/Visibility.h"

namespace connector::reactive_streams {

class CONNECTOR_VISIBLE Subscription {
 public:
  virtual ~Subscription() = default;
  // Asks for `count` more items (count > 0; demand adds up and saturates). request(0) ends the
  // link with onError (std::invalid_argument). Any thread, also from the callbacks; no-throw.
  virtual void request(std::size_t count) = 0;
  // Ends the link; nothing more arrives after it (see Subscriber.h). Any thread, any number of
  // times, also after the end of the stream; no-throw.
  virtual void cancel() = 0;
};

}  // namespace connector::reactive_streams
