/*
 * Replays one shared, constant vector of buffers, giving each subscriber its own subscription with
 * a private position, demand count and end state. subscribe() hands the subscription over first
 * and then calls start(); request() and start() both claim the `draining` flag under the mutex
 * before they enter drain(). That loop chooses one step under the lock and performs it after
 * unlocking, so a callback may call request() or cancel() without deadlocking. Errors from misuse
 * or from onNext are parked in `failure`, which the loop turns into the final signal.
 */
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
  BufferSubscription(std::shared_ptr<const Buffers> items, std::exception_ptr streamError,
                     std::shared_ptr<Subscriber<common::DataBuffer>> receiver)
      : buffers(std::move(items)), error(std::move(streamError)), subscriber(std::move(receiver)) {}

  void request(std::size_t count) override {
    {
      std::lock_guard<std::mutex> hold(mutex);
      if (ended) {
        return;
      }
      // A zero count is only recorded here; drain() looks at `failure` before the remaining items,
      // so the error overtakes buffers that still have demand.
      if (count == 0) {
        failure = std::make_exception_ptr(
            std::invalid_argument("Subscription::request needs a positive count."));
      } else {
        // Saturates instead of wrapping: with demand 5 and a count equal to the maximum, 5 > 0
        // holds and demand becomes the maximum, where a plain sum would wrap to 4.
        demand = demand > std::numeric_limits<std::size_t>::max() - count
                     ? std::numeric_limits<std::size_t>::max()
                     : demand + count;
      }
      // The running loop takes the mutex again after its callback and sees the new demand or
      // failure, so returning here loses nothing.
      if (draining) {
        return;
      }
      draining = true;
    }
    drain();
  }

  void cancel() override {
    std::shared_ptr<Subscriber<common::DataBuffer>> dropped;
    std::lock_guard<std::mutex> hold(mutex);
    ended = true;
    // While a drain is running, the subscriber is left for that loop to drop when it next takes
    // the lock and finds `ended` set.
    if (!draining) {
      dropped = std::move(subscriber);  // released after the lock, see declaration order
    }
  }

  // Entered once after onSubscribe, so that an empty or failed stream ends without demand.
  void start() {
    {
      std::lock_guard<std::mutex> hold(mutex);
      if (ended || draining) {
        return;
      }
      draining = true;
    }
    drain();
  }

 private:
  enum class Step { Next, Fail, Complete, Stop };

  // Precondition: the caller has set `draining` and released the mutex. The flag stays set across
  // callbacks and is cleared only when the loop is about to leave.
  void drain() {
    // Keeps this alive even if the subscriber drops its last reference inside a callback.
    std::shared_ptr<BufferSubscription> self = shared_from_this();
    for (;;) {
      Step step = Step::Stop;
      std::exception_ptr reason;
      const common::DataBuffer* item = nullptr;
      std::shared_ptr<Subscriber<common::DataBuffer>> target;
      {
        std::lock_guard<std::mutex> hold(mutex);
        target = subscriber;
        if (ended || !target) {
          step = Step::Stop;
        } else if (failure) {
          step = Step::Fail;
          reason = failure;
        } else if (next < buffers->size()) {
          // Without demand the step stays Stop and the stream stays open; a later request()
          // resumes at `next`.
          if (demand > 0) {
            step = Step::Next;
            item = &(*buffers)[next++];
            --demand;
          }
        } else {
          step = error ? Step::Fail : Step::Complete;
          reason = error;
        }
        // Clearing the flag in the same locked section that found no demand closes the gap in
        // which a concurrent request() could add demand that nobody delivers.
        if (step != Step::Next) {
          draining = false;
          if (step != Step::Stop) {
            ended = true;
          }
          if (ended) {
            // `target` still holds the subscriber, so it can receive the final signal and its last
            // release cannot run under the mutex.
            subscriber.reset();
          }
        }
      }
      switch (step) {
        case Step::Next:
          try {
            target->onNext(*item);
          } catch (...) {
            std::lock_guard<std::mutex> hold(mutex);
            // After a cancel() inside onNext the exception is swallowed, because a cancelled
            // stream sends no further signals.
            if (!ended) {
              failure = std::current_exception();
            }
          }
          break;
        case Step::Fail:
          target->onError(reason);
          return;
        case Step::Complete:
          target->onComplete();
          return;
        case Step::Stop:
          return;
      }
    }
  }

  const std::shared_ptr<const Buffers> buffers;
  const std::exception_ptr error;
  std::mutex mutex;  // guards the members below
  std::shared_ptr<Subscriber<common::DataBuffer>> subscriber;
  std::size_t next = 0;
  std::size_t demand = 0;
  std::exception_ptr failure;  // a protocol violation or an exception from onNext
  bool draining = false;
  bool ended = false;
};

}  // namespace

InMemoryPublisher::InMemoryPublisher(std::vector<common::DataBuffer> items,
                                     std::exception_ptr streamError)
    : buffers(std::make_shared<const Buffers>(std::move(items))), error(std::move(streamError)) {}

std::shared_ptr<InMemoryPublisher> InMemoryPublisher::fromText(const std::string& text,
                                                               std::size_t chunkSize) {
  chunkSize = std::max<std::size_t>(chunkSize, 1);
  Buffers buffers;
  // For "abcde" and a size of 2, `at` takes 0, 2 and 4, giving "ab", "cd" and "e"; substr shortens
  // the last piece.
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
  auto subscription = std::make_shared<BufferSubscription>(buffers, error, subscriber);
  subscriber->onSubscribe(subscription);
  // onSubscribe may already have requested and finished the stream, in which case start() finds
  // `ended` set and does nothing.
  subscription->start();
}

}  // namespace connector::reactive_streams
