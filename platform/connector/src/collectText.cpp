#include "connector/reactive_streams/collectText.h"

#include <limits>
#include <stdexcept>
#include <utility>

#include "connector/Promise.h"

namespace connector::reactive_streams {
namespace {

// Lives as long as the publisher's subscription holds it; the promise resolves exactly once,
// and a stream that is dropped without a terminal signal closes the future. Signals of one
// stream come one at a time, so no lock is needed.
class TextCollector final : public Subscriber<common::DataBuffer> {
 public:
  explicit TextCollector(std::size_t limit) : maxBytes(limit) {}

  Future<std::string> future() { return promise.getFuture(); }

  void onSubscribe(std::shared_ptr<Subscription> handle) override {
    subscription = handle;
    handle->request(std::numeric_limits<std::size_t>::max());
  }
  void onNext(common::DataBuffer item) override {
    if (refused) {
      return;
    }
    if (item.size() <= maxBytes - text.size()) {
      text += item.bytes();
      return;
    }
    refused = true;
    std::string().swap(text);
    if (std::shared_ptr<Subscription> link = subscription.lock()) {
      link->cancel();
    }
    promise.setException(std::make_exception_ptr(
        std::length_error("collectText: the stream sent more than " + std::to_string(maxBytes) +
                          " bytes, the limit; it was cancelled")));
  }
  void onError(std::exception_ptr error) override {
    if (!refused) {
      promise.setException(error);
    }
  }
  void onComplete() override {
    if (!refused) {
      promise.setValue(std::move(text));
    }
  }

 private:
  std::size_t maxBytes;
  bool refused = false;
  std::string text;
  // Weak: the subscription holds the collector, and a stream dropped without an end must let
  // both go so that the future closes.
  std::weak_ptr<Subscription> subscription;
  Promise<std::string> promise;
};

}  // namespace

Future<std::string> collectText(const std::shared_ptr<PublisherAPI<common::DataBuffer>>& publisher,
                                std::size_t maxBytes) {
  if (!publisher) {
    throw std::invalid_argument("collectText needs a publisher.");
  }
  auto collector = std::make_shared<TextCollector>(maxBytes);
  Future<std::string> result = collector->future();
  publisher->subscribe(collector);
  return result;
}

}  // namespace connector::reactive_streams
