#pragma once
// connector::reactive_streams::PublisherAPI<T>: a source of items of type T, for example the
// chunks (connector::common::DataBuffer) of a serialized document. Held by std::shared_ptr.
// subscribe() starts one subscription; the items then flow as the subscriber requests them, by the
// protocol stated in Subscriber.h, possibly on another thread. Whether a second subscriber gets the
// items again is the publisher's to say. subscribe() throws std::invalid_argument for an empty
// subscriber pointer; every later failure travels as onError.
#include <memory>

#include "connector/detail/Visibility.h"
#include "connector/reactive_streams/Subscriber.h"
#include "connector/reactive_streams/Subscription.h"

namespace connector::reactive_streams {

template <class T>
class CONNECTOR_VISIBLE PublisherAPI {
 public:
  virtual ~PublisherAPI() = default;
  // Starts one subscription of `subscriber`, whose onSubscribe comes first, on this or another
  // thread. Throws std::invalid_argument for an empty pointer; later failures are onError.
  virtual void subscribe(std::shared_ptr<Subscriber<T>> subscriber) = 0;
};

}  // namespace connector::reactive_streams
