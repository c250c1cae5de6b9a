#include "connector/reactive_streams/InMemoryPublisher.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace connector::reactive_streams {
namespace {

using Buffers = std::vector<common::DataBuffer>;

// One subscriber's walk over the buffers. Signals are serialised by `draining`: whoever finds it
// clear delivers until demand or items run out, and a request() from inside onNext only adds
// demand, so re-entry cannot nest or reorder signals.
class BufferSubscription final : public Subscription,
                                 public std::enable_shared_from_this<BufferSubscription> {
 public:
  BufferSubscription(std::shared_ptr<const Buffers> buffers, std::exception_ptr error,
                     std::shared_ptr<Subscriber<common::DataBuffer>> subscriber)
      : buffers_(std::move(buffers)),
        error_(std::move(error)),
        subscriber_(std::move(subscriber)) {}

  void request(std::size_t count) override {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (ended_) {
        return;
      }
      if (count == 0) {
        failure_ = std::make_exception_ptr(
            std::invalid_argument("Subscription::request needs a positive count."));
      } else {
        demand_ = demand_ > std::numeric_limits<std::size_t>::max() - count
                      ? std::numeric_limits<std::size_t>::max()
                      : demand_ + count;
      }
      if (draining_) {
        return;
      }
      draining_ = true;
    }
    drain();
  }

  void cancel() override {
    std::shared_ptr<Subscriber<common::DataBuffer>> dropped;
    std::lock_guard<std::mutex> hold(mutex_);
    ended_ = true;
    if (!draining_) {
      dropped = std::move(subscriber_);  // released after the lock, see declaration order
    }
  }

  // Entered once after onSubscribe, so that an empty or failed stream ends without demand.
  void start() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (ended_ || draining_) {
        return;
      }
      draining_ = true;
    }
    drain();
  }

 private:
  enum class Step { Next, Fail, Complete, Stop };

  void drain() {
    // Keeps this alive even if the subscriber drops its last reference inside a callback.
    std::shared_ptr<BufferSubscription> self = shared_from_this();
    for (;;) {
      Step step = Step::Stop;
      std::exception_ptr error;
      const common::DataBuffer* item = nullptr;
      std::shared_ptr<Subscriber<common::DataBuffer>> subscriber;
      {
        std::lock_guard<std::mutex> hold(mutex_);
        subscriber = subscriber_;
        if (ended_ || !subscriber) {
          step = Step::Stop;
        } else if (failure_) {
          step = Step::Fail;
          error = failure_;
        } else if (next_ < buffers_->size()) {
          if (demand_ > 0) {
            step = Step::Next;
            item = &(*buffers_)[next_++];
            --demand_;
          }
        } else {
          step = error_ ? Step::Fail : Step::Complete;
          error = error_;
        }
        if (step != Step::Next) {
          draining_ = false;
          if (step != Step::Stop) {
            ended_ = true;
          }
          if (ended_) {
            subscriber_.reset();
          }
        }
      }
      switch (step) {
        case Step::Next:
          try {
            subscriber->onNext(*item);
          } catch (...) {
            std::lock_guard<std::mutex> hold(mutex_);
            if (!ended_) {
              failure_ = std::current_exception();
            }
          }
          break;
        case Step::Fail:
          subscriber->onError(error);
          return;
        case Step::Complete:
          subscriber->onComplete();
          return;
        case Step::Stop:
          return;
      }
    }
  }

  const std::shared_ptr<const Buffers> buffers_;
  const std::exception_ptr error_;
  std::mutex mutex_;  // guards the members below
  std::shared_ptr<Subscriber<common::DataBuffer>> subscriber_;
  std::size_t next_ = 0;
  std::size_t demand_ = 0;
  std::exception_ptr failure_;  // a protocol violation or an exception from onNext
  bool draining_ = false;
  bool ended_ = false;
};

}  // namespace

InMemoryPublisher::InMemoryPublisher(std::vector<common::DataBuffer> buffers,
                                     std::exception_ptr error)
    : buffers_(std::make_shared<const Buffers>(std::move(buffers))), error_(std::move(error)) {}

std::shared_ptr<InMemoryPublisher> InMemoryPublisher::fromText(const std::string& text,
                                                               std::size_t chunkSize) {
  chunkSize = std::max<std::size_t>(chunkSize, 1);
  Buffers buffers;
  for (std::size_t at = 0; at < text.size(); at += chunkSize) {
    buffers.emplace_back(text.substr(at, chunkSize));
  }
  return std::make_shared<InMemoryPublisher>(std::move(buffers));
}

std::shared_ptr<InMemoryPublisher> InMemoryPublisher::failing(std::exception_ptr error) {
  return std::make_shared<InMemoryPublisher>(Buffers{}, std::move(error));
}

void InMemoryPublisher::subscribe(std::shared_ptr<Subscriber<common::DataBuffer>> subscriber) {
  if (!subscriber) {
    throw std::invalid_argument("InMemoryPublisher::subscribe needs a subscriber.");
  }
  auto subscription = std::make_shared<BufferSubscription>(buffers_, error_, subscriber);
  subscriber->onSubscribe(subscription);
  subscription->start();
}

}  // namespace connector::reactive_streams
