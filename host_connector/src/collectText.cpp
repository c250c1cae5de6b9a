#include "connector/reactive_streams/collectText.h"

#include <limits>
#include <stdexcept>
#include <utility>

#include "connector/Promise.h"

namespace connector::reactive_streams {
namespace {

// Lives as long as the publisher's subscription holds it; the promise resolves exactly once,
// and a stream that is dropped without a terminal signal closes the future.
class TextCollector final : public Subscriber<common::DataBuffer> {
 public:
  Future<std::string> future() { return promise_.getFuture(); }

  void onSubscribe(std::shared_ptr<Subscription> subscription) override {
    subscription->request(std::numeric_limits<std::size_t>::max());
  }
  void onNext(common::DataBuffer item) override { text_ += item.bytes(); }
  void onError(std::exception_ptr error) override { promise_.setException(error); }
  void onComplete() override { promise_.setValue(std::move(text_)); }

 private:
  std::string text_;
  Promise<std::string> promise_;
};

}  // namespace

Future<std::string> collectText(
    const std::shared_ptr<PublisherAPI<common::DataBuffer>>& publisher) {
  if (!publisher) {
    throw std::invalid_argument("collectText needs a publisher.");
  }
  auto collector = std::make_shared<TextCollector>();
  Future<std::string> result = collector->future();
  publisher->subscribe(collector);
  return result;
}

}  // namespace connector::reactive_streams
