/*
 * Checks that JSON carried by publishers gives the same text and messages as JSON written to a
 * std::ostringstream, and that a bad source ends as an exception in the returned future. The
 * fixture registers one type as "greeting"; the tests then let the document's own "type" field
 * pick the handler, or pass that name to deserialize() along with the bare value. Sources are
 * serializer output, in-memory publishers with a chosen chunk size, or a publisher defined here
 * that stops midway.
 */
#include <connector/json/JsonSerializerImpl.h>
#include <connector/reactive_streams/InMemoryPublisher.h>
#include <connector/reactive_streams/collectText.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestMessages.h"

namespace connector::json {
namespace {

using reactive_streams::InMemoryPublisher;
using testing::Greeting;
using testing::greetingFromJson;
using testing::greetingToJson;

using MessagePtr = JsonSerializer::MessagePtr;

// A null message or one of another type gives a marker text, so a wrong result shows as a readable
// mismatch in EXPECT_EQ instead of a crash.
std::string textOf(const MessagePtr& m) {
  auto* g = dynamic_cast<Greeting*>(m.get());
  return g ? g->text : "<not a Greeting>";
}

// A source that lets its subscriber go without ever ending the stream.
class AbandoningPublisher final : public JsonSerializer::Publisher {
 public:
  // Sends the subscription first, as the protocol requires, then the single chunk {"type": and no
  // onComplete or onError. The parameter is the only reference held here, so on return nothing in
  // this class keeps the subscriber alive.
  void subscribe(
      std::shared_ptr<reactive_streams::Subscriber<common::DataBuffer>> subscriber) override {
    // Requests have no effect, since the one chunk goes out regardless, and no pointer back to the
    // subscriber is kept, which would form a cycle and stop it from being dropped.
    struct Idle : reactive_streams::Subscription {
      void request(std::size_t) override {}
      void cancel() override {}
    };
    subscriber->onSubscribe(std::make_shared<Idle>());
    subscriber->onNext(common::DataBuffer(std::string("{\"type\":")));
  }
};

class JsonStreamsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    serializer->registerType("greeting", typeid(Greeting), greetingToJson, greetingFromJson);
  }
  std::shared_ptr<JsonSerializerImpl> serializer = std::make_shared<JsonSerializerImpl>();
};

TEST_F(JsonStreamsTest, PublishersCarryTheSameTextAsStreams) {
  // Longer than one chunk, so that the document arrives in pieces.
  MessagePtr hello = std::make_unique<Greeting>(std::string(10000, 'x') + "\u00e9");
  std::ostringstream full, value;
  // The full document names its type, while the value alone does not; that is why only the latter
  // needs "greeting" when it is read back below.
  serializer->serialize(hello, full);
  serializer->serializeValue(hello, value);
  EXPECT_EQ(reactive_streams::collectText(serializer->serialize(hello)).get(), full.str());
  EXPECT_EQ(reactive_streams::collectText(serializer->serializeValue(hello)).get(), value.str());

  EXPECT_EQ(textOf(serializer->deserialize(serializer->serialize(hello)).get()),
            static_cast<Greeting&>(*hello).text);
  EXPECT_EQ(textOf(serializer->deserialize("greeting", serializer->serializeValue(hello)).get()),
            static_cast<Greeting&>(*hello).text);
  // Byte-sized chunks split every character, multi-byte ones too.
  EXPECT_EQ(textOf(serializer->deserialize(InMemoryPublisher::fromText(full.str(), 1)).get()),
            static_cast<Greeting&>(*hello).text);
}

// A type of its own, so that the last check can tell the publisher's exception from a
// std::runtime_error raised by the serializer; the table's handler still catches it through its
// base.
struct StreamFault : std::runtime_error {
  StreamFault() : std::runtime_error("connection reset") {}
};

TEST_F(JsonStreamsTest, BadStreamsFailTheFuture) {
  struct Case {
    const char* what;
    JsonSerializer::PublisherPtr source;
    bool named;            // deserialize("greeting", source) rather than by envelope
    std::string fault;     // expected in what()
    bool invalid = false;  // std::invalid_argument rather than std::runtime_error
  };
  // Each row pairs a source with the way it is read. For example, {"value":{}} is valid JSON but
  // is read without a name, so the absent "type" field is what must be reported, as
  // std::invalid_argument.
  const std::vector<Case> cases = {
      {"malformed", InMemoryPublisher::fromText("{\"type\":\"greeting\",", 3), false,
       "malformed JSON"},
      {"trailing garbage", InMemoryPublisher::fromText("{\"text\":\"a\"} x"), true,
       "malformed JSON"},
      {"empty stream", InMemoryPublisher::fromText(""), false, "no JSON text"},
      {"only blanks", InMemoryPublisher::fromText(" \n\t "), true, "no JSON text"},
      {"not an object", InMemoryPublisher::fromText("[1,2]"), true, "not an object"},
      {"interrupted", InMemoryPublisher::failing(std::make_exception_ptr(StreamFault())), false,
       "connection reset"},
      {"dropped without an end", std::make_shared<AbandoningPublisher>(), false, "dropped"},
      {"no type field", InMemoryPublisher::fromText("{\"value\":{}}"), false, "\"type\"", true},
      {"unknown name", InMemoryPublisher::fromText("{\"type\":\"x\",\"value\":{}}"), false, "'x'",
       true},
      {"no publisher", nullptr, true, "no publisher", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Future<MessagePtr> result =
        c.named ? serializer->deserialize("greeting", c.source) : serializer->deserialize(c.source);
    // These sources deliver all they have during subscribe(), so the outcome must be there
    // already; the check is fatal so that get() is not tried on a future that may never finish.
    ASSERT_TRUE(result.isReady());
    try {
      result.get();
      // Non-fatal, so the remaining rows still run.
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      // std::invalid_argument derives from std::logic_error, so the two handlers never overlap and
      // each one can check the flag for its own kind.
      EXPECT_TRUE(c.invalid) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.fault), std::string::npos) << e.what();
    } catch (const std::runtime_error& e) {
      EXPECT_FALSE(c.invalid) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.fault), std::string::npos) << e.what();
    }
  }
  // The publisher's own error arrives as it was raised.
  EXPECT_THROW(
      serializer->deserialize(InMemoryPublisher::failing(std::make_exception_ptr(StreamFault())))
          .get(),
      StreamFault);
}

}  // namespace
}  // namespace connector::json
