/*
 * Tests the publisher by comparing the complete list of signals a subscriber saw, in order, with
 * the expected one. RecordingSubscriber turns each signal into text, and its fields make it
 * request, cancel or throw at chosen moments. Delivery happens inside subscribe() and request() on
 * the calling thread, so the single-threaded tests can check the list as soon as the call returns.
 * The last test reads streams through collectText instead.
 */
#include "connector/reactive_streams/InMemoryPublisher.h"

#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "connector/reactive_streams/collectText.h"

namespace connector::reactive_streams {
namespace {

using connector::common::DataBuffer;
using connector::reactive_streams::InMemoryPublisher;
using connector::reactive_streams::Subscriber;
using connector::reactive_streams::Subscription;

// Records every signal as text and requests as told.
class RecordingSubscriber final : public Subscriber<DataBuffer> {
 public:
  std::vector<std::string> signals;
  std::shared_ptr<Subscription> subscription;
  // With 0 nothing is requested here, and the test drives the demand itself through the stored
  // subscription.
  std::size_t requestOnSubscribe = 0;
  std::size_t requestOnNext = 0;  // re-entrant request from inside onNext
  bool cancelOnNext = false;
  bool throwOnNext = false;

  void onSubscribe(std::shared_ptr<Subscription> s) override {
    signals.push_back("subscribe");
    // Stored before the request below, because that request can call onNext before it returns, and
    // onNext uses this field to cancel or ask for more.
    subscription = s;
    if (requestOnSubscribe > 0) {
      s->request(requestOnSubscribe);
    }
  }
  void onNext(DataBuffer item) override {
    // Recorded before the throw, so the item that made the subscriber fail still shows in the
    // list.
    signals.push_back("next:" + item.bytes());
    if (throwOnNext) {
      throw std::runtime_error("subscriber failed");
    }
    if (cancelOnNext) {
      subscription->cancel();
    }
    if (requestOnNext > 0) {
      subscription->request(requestOnNext);
    }
  }
  void onError(std::exception_ptr error) override {
    try {
      // Rethrowing is the way to reach the message inside an exception_ptr. An exception not
      // derived from std::exception would escape from here.
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      signals.push_back(std::string("error:") + e.what());
    }
  }
  void onComplete() override { signals.push_back("complete"); }
};

using Signals = std::vector<std::string>;

TEST(InMemoryPublisher, DeliversAsRequestedAndEndsOnce) {
  // Cut by 2, the text gives "ab", "cd" and "e".
  auto publisher = InMemoryPublisher::fromText("abcde", 2);
  auto subscriber = std::make_shared<RecordingSubscriber>();
  publisher->subscribe(subscriber);
  EXPECT_EQ(subscriber->signals, Signals{"subscribe"}) << "nothing flows without demand";

  subscriber->subscription->request(1);
  EXPECT_EQ(subscriber->signals, (Signals{"subscribe", "next:ab"}));
  // Asks for more than the two items left: both arrive, and completion follows without further
  // demand.
  subscriber->subscription->request(5);
  EXPECT_EQ(subscriber->signals,
            (Signals{"subscribe", "next:ab", "next:cd", "next:e", "complete"}));
  subscriber->subscription->request(1);
  subscriber->subscription->cancel();
  EXPECT_EQ(subscriber->signals.size(), 5u) << "nothing after the end";

  // Cold: a second subscriber gets everything again.
  auto second = std::make_shared<RecordingSubscriber>();
  second->requestOnSubscribe = 1;
  // Each onNext asks for the next item while the previous request is still running, so a single
  // initial request must carry the stream to its end.
  second->requestOnNext = 1;
  publisher->subscribe(second);
  EXPECT_EQ(second->signals, (Signals{"subscribe", "next:ab", "next:cd", "next:e", "complete"}));
}

TEST(InMemoryPublisher, EndsEarlyOnCancelFailureOrMisuse) {
  struct Case {
    const char* what;
    std::shared_ptr<InMemoryPublisher> publisher;
    // A plain function pointer, so the lambdas in the table cannot capture anything. It runs
    // before subscribe() because onSubscribe may already request.
    void (*setUp)(RecordingSubscriber&);
    Signals expected;
  };
  auto failure = std::make_exception_ptr(std::runtime_error("source failed"));
  const Case cases[] = {
      {"empty stream completes without demand",
       InMemoryPublisher::fromText(""),
       [](RecordingSubscriber&) {},
       {"subscribe", "complete"}},
      {"failing stream fails without demand",
       InMemoryPublisher::failing(failure),
       [](RecordingSubscriber&) {},
       {"subscribe", "error:source failed"}},
      {"error after the items",
       std::make_shared<InMemoryPublisher>(std::vector<DataBuffer>{DataBuffer("x")}, failure),
       [](RecordingSubscriber& s) { s.requestOnSubscribe = 9; },
       {"subscribe", "next:x", "error:source failed"}},
      {"cancel inside onNext",
       InMemoryPublisher::fromText("abc", 1),
       [](RecordingSubscriber& s) {
         // Demand for 9 exceeds the three items, so only the cancel can explain a list that stops
         // after "a".
         s.requestOnSubscribe = 9;
         s.cancelOnNext = true;
       },
       {"subscribe", "next:a"}},
      {"throwing onNext becomes onError",
       InMemoryPublisher::fromText("abc", 1),
       [](RecordingSubscriber& s) {
         s.requestOnSubscribe = 9;
         s.throwOnNext = true;
       },
       {"subscribe", "next:a", "error:subscriber failed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto subscriber = std::make_shared<RecordingSubscriber>();
    c.setUp(*subscriber);
    c.publisher->subscribe(subscriber);
    EXPECT_EQ(subscriber->signals, c.expected);
  }

  auto misuse = std::make_shared<RecordingSubscriber>();
  // The temporary publisher pointer is gone after this statement; the later requests work on the
  // subscription alone.
  InMemoryPublisher::fromText("abc")->subscribe(misuse);
  misuse->subscription->request(0);
  EXPECT_EQ(misuse->signals.back(), "error:Subscription::request needs a positive count.");
  misuse->subscription->request(std::numeric_limits<std::size_t>::max());
  // The list still holds just "subscribe" and the error, so the huge request after the end
  // delivered nothing.
  EXPECT_EQ(misuse->signals.size(), 2u);

  EXPECT_THROW(InMemoryPublisher::fromText("a")->subscribe(nullptr), std::invalid_argument);
}

TEST(InMemoryPublisher, RequestsFromSeveralThreadsDeliverEachItemOnceInOrder) {
  // Signals may come on whichever thread requested, but never overlap: the subscriber's plain
  // vector needs no lock of its own.
  constexpr std::size_t kItems = 2000;
  std::string text(kItems, 'x');
  for (std::size_t i = 0; i < kItems; ++i) {
    // Neighbouring items get different letters, so a swap of two adjacent ones shows up in the
    // final comparison.
    text[i] = static_cast<char>('a' + i % 26);
  }
  auto subscriber = std::make_shared<RecordingSubscriber>();
  InMemoryPublisher::fromText(text, 1)->subscribe(subscriber);
  std::shared_ptr<Subscription> subscription = subscriber->subscription;
  auto requester = [&subscription] {
    // Two threads with 1000 single requests each give a demand of exactly 2000, so one lost
    // request would leave the stream unfinished.
    for (std::size_t i = 0; i < kItems / 2; ++i) {
      subscription->request(1);
    }
  };
  std::thread a(requester);
  std::thread b(requester);
  // Both joins must come before the checks: they end the deliveries and make the vector safe to
  // read from this thread.
  a.join();
  b.join();
  ASSERT_EQ(subscriber->signals.size(), kItems + 2);
  std::string seen;
  // Index 0 holds "subscribe" and the last index "complete", which is why the items run from 1 to
  // kItems.
  for (std::size_t i = 1; i <= kItems; ++i) {
    ASSERT_EQ(subscriber->signals[i].rfind("next:", 0), 0u);
    seen += subscriber->signals[i].substr(5);
  }
  EXPECT_EQ(seen, text);
  EXPECT_EQ(subscriber->signals.back(), "complete");
}

TEST(InMemoryPublisher, CollectTextJoinsTheBuffersOrReportsTheError) {
  EXPECT_EQ(collectText(InMemoryPublisher::fromText("{\"a\": [1, 2, 3]}", 3)).get(),
            "{\"a\": [1, 2, 3]}");
  EXPECT_EQ(collectText(InMemoryPublisher::fromText("")).get(), "");
  // The error does not come out of this call; it is kept in the future until get() rethrows it.
  auto failed = collectText(
      InMemoryPublisher::failing(std::make_exception_ptr(std::invalid_argument("truncated"))));
  EXPECT_THROW(failed.get(), std::invalid_argument);
  // Up to the limit, and not a byte more.
  EXPECT_EQ(collectText(InMemoryPublisher::fromText("0123456789", 3), 10).get(), "0123456789");
  // The first three buffers fill the limit of 9 exactly, and the last one, "9", goes over it.
  EXPECT_THROW(collectText(InMemoryPublisher::fromText("0123456789", 3), 9).get(),
               std::length_error);
}

}  // namespace
}  // namespace connector::reactive_streams
