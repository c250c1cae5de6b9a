/*
 * Checks that messages survive the trip through byte streams and that bad input surfaces as the
 * right error. The fixture gives its tests a serializer that knows one message type; texts reach
 * it through in-memory publishers, some with tiny chunks, or through two hand-written sources, one
 * that forgets its subscriber and one that never stops by itself. Both of these deliver inside
 * subscribe(), on the calling thread, so the tests can demand a ready future before they call
 * get(). A separate group feeds raw text straight to the number check and compares whole messages.
 */
#include <atomic>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <connector/json/JsonNumbers.h>
#include <connector/json/JsonSerializerImpl.h>
#include <connector/reactive_streams/InMemoryPublisher.h>
#include <connector/reactive_streams/collectText.h>

#include "TestMessages.h"

namespace connector::json {
namespace {

using reactive_streams::InMemoryPublisher;
using testing::Greeting;
using testing::greetingFromJson;
using testing::greetingToJson;

using MessagePtr = JsonSerializer::MessagePtr;

// A null pointer or another message type gives the placeholder, so a wrong result shows up as a
// failed comparison instead of a crash.
std::string textOf(const MessagePtr& m) {
  auto* g = dynamic_cast<Greeting*>(m.get());
  return g ? g->text : "<not a Greeting>";
}

// A source that lets its subscriber go without ever ending the stream.
class AbandoningPublisher final : public JsonSerializer::Publisher {
 public:
  // Nothing here keeps the subscriber: Idle holds no reference to it, so it dies when the caller
  // releases its own pointer, and its destructor is what fails the future.
  void subscribe(
      std::shared_ptr<reactive_streams::Subscriber<common::DataBuffer>> subscriber) override {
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

// A type of its own, so that the last check of the next test can tell the source's exception
// passed on unchanged from a new runtime_error with the same text.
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
      // Shown whole, not cut at the NUL into the name of a registered type.
      {"unknown name holding a NUL",
       InMemoryPublisher::fromText(R"({"type":"greeting\u0000x","value":{}})"), false,
       R"('greeting\x00x')", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Future<MessagePtr> result =
        c.named ? serializer->deserialize("greeting", c.source) : serializer->deserialize(c.source);
    // The sources act during subscribe(), on this thread, so the future is settled by now; the
    // assertion keeps a regression from blocking in get().
    ASSERT_TRUE(result.isReady());
    try {
      result.get();
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      // std::invalid_argument derives from std::logic_error, so neither handler can take the
      // other's exception and the flag really tells the two kinds apart. A type outside both
      // escapes the loop and fails the test.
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

// Numbers are read as themselves or refused by name, whichever way the text arrives.
TEST(JsonNumbers, KeepsWhatTheParserReadsAsItselfAndRefusesTheRest) {
  const auto integer = [](const std::string& number, const char* why) {
    return "the integer " + number + " " + why + "; it is refused rather than changed";
  };
  const auto number = [](const std::string& token, const char* why) {
    return "the number " + token + " " + why + "; it is refused rather than changed";
  };
  constexpr const char* kTooBig = "does not fit in 64 bits";
  constexpr const char* kInexact = "would be read as another number by the JSON parser";
  constexpr const char* kTiny = "is too small for a double and would be read as 0";
  struct Case {
    const char* text;
    std::string refused;  // the whole message, or empty when the text passes
  };
  // The bounds are 2^64-1 above and -2^63 below, and leading zeros do not count towards the size.
  // A negative integer must also be exact as a double: -9007199254740992 is -2^53 and passes, one
  // less falls between two doubles and is refused; near -2^63 doubles lie 1024 apart, so
  // -9000000000000000000, a multiple of 1024, passes. A literal with an exponent is judged as a
  // double, so 0.0000001e-330, which is 1e-337, lies below the smallest one, about 4.9e-324.
  // Digits inside strings are skipped, even after an escaped quote.
  const Case cases[] = {
      {R"({"n": 18446744073709551615, "m": -9223372036854775808})", ""},
      {R"({"n": 0, "m": -0, "f": 1.5e300, "g": 123456789012345678901234.5})", ""},
      {R"({"big": 184467440737095516150e-1})", ""},
      {R"({"s": "18446744073709551616", "e": "\"99999999999999999999", "t": "1e-400"})", ""},
      {R"({"n": 18446744073709551616})", integer("18446744073709551616", kTooBig)},
      {R"({"n": 18446744073709551617})", integer("18446744073709551617", kTooBig)},
      {R"([1, -9223372036854775809])", integer("-9223372036854775809", kTooBig)},
      {R"({"n": 99999999999999999999})", integer("99999999999999999999", kTooBig)},
      {R"({"n": 00018446744073709551616})", integer("00018446744073709551616", kTooBig)},
      {R"({"n": 00018446744073709551615})", ""},
      // Negative integers the parser would round through a double.
      {R"({"n": -9007199254740992, "m": -9000000000000000000})", ""},
      {R"({"n": -9007199254740993})", integer("-9007199254740993", kInexact)},
      {R"({"n": -9223372036854775807})", integer("-9223372036854775807", kInexact)},
      {R"([-9223372036854575808])", integer("-9223372036854575808", kInexact)},
      // Doubles: the smallest ones a double holds pass, zero in any form passes.
      {R"([4.9e-324, 2.2250738585072014e-308, 1.7976931348623157e308, 0.0e-400, -0.0, 0e5])", ""},
      {R"({"x": 1e-400})", number("1e-400", kTiny)},
      {R"({"x": -2.5E-999})", number("-2.5E-999", kTiny)},
      {R"({"x": 0.0000001e-330})", number("0.0000001e-330", kTiny)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.refused.empty()) {
      EXPECT_NO_THROW(checkNumbers(c.text));
      continue;
    }
    try {
      checkNumbers(c.text);
      ADD_FAILURE() << "not refused";
    } catch (const NumberOutOfRange& e) {
      EXPECT_EQ(std::string(e.what()), c.refused);
    }
  }
  // A refused number may itself be huge, so the message has to give its length instead of all 5000
  // digits and stay under 200 bytes.
  const std::string huge(5000, '9');
  try {
    checkNumbers("[" + huge + "]");
    ADD_FAILURE() << "not refused";
  } catch (const IntegerOutOfRange& e) {
    EXPECT_EQ(std::string(e.what()).find("(5000 characters)") != std::string::npos, true);
    EXPECT_LT(std::string(e.what()).size(), 200u);
  }
}

// A peer's name of a megabyte is not repeated whole in the error; what is shown is whole UTF-8
// characters and says that it was cut.
TEST_F(JsonStreamsTest, ErrorsShowALongTypeNameCutWithAMark) {
  struct Case {
    const char* name;
    std::string type;
    std::string shown;  // what the error quotes
  };
  const std::string euro = "\xE2\x82\xAC";  // three bytes, the second and third continuations
  // In the last case byte 256 is 0x82, a continuation, so the cut steps back to 255, where the
  // lead byte 0xE2 stands, and the whole character is left out. The size shown is that of the full
  // name: 255 + 3 + 4 = 262.
  const Case cases[] = {
      {"short", "no/such.type", "no/such.type"},
      {"exactly the limit", std::string(256, 'n'), std::string(256, 'n')},
      {"a megabyte", std::string(1 << 20, 'm'),
       std::string(256, 'm') + "... (cut, 1048576 bytes in all)"},
      {"a character across the cut", std::string(255, 'c') + euro + "tail",
       std::string(255, 'c') + "... (cut, 262 bytes in all)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // This overload throws directly instead of failing a future. The object can stay empty,
      // since the unknown name is refused before its members matter.
      serializer->deserialize(c.type, JsonSerializer::JsonPtr(new Poco::JSON::Object));
      ADD_FAILURE() << "deserialized";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()),
                "JSON serializer: no message type registered under the name '" + c.shown + "'");
    }
  }
}

TEST_F(JsonStreamsTest, StreamsKeepIntegersExactlyOrRefuseThem) {
  serializer->registerTypeIfNotRegistered(
      "number", std::string(), greetingToJson, [](JsonSerializer::JsonPtr o) -> MessagePtr {
        // The number comes back as the text of a Greeting, so comparing strings shows the value as
        // the parser stored it.
        return std::make_unique<Greeting>(o->get("n").toString());
      });
  for (const char* kept : {"18446744073709551615", "-9223372036854775808", "9223372036854775808"}) {
    SCOPED_TRACE(kept);
    const auto text = std::string(R"({"n": )") + kept + "}";
    // Chunks of 5 bytes cut through the digits: the first is {"n": and the next holds a blank and
    // the number's first four characters.
    EXPECT_EQ(textOf(serializer->deserialize("number", InMemoryPublisher::fromText(text, 5)).get()),
              kept);
  }
  for (const char* refused : {"18446744073709551616", "-9223372036854775809"}) {
    SCOPED_TRACE(refused);
    const auto text = std::string(R"({"n": )") + refused + "}";
    auto future = serializer->deserialize("number", InMemoryPublisher::fromText(text, 5));
    try {
      future.get();
      ADD_FAILURE() << "not refused";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("the integer ") + refused),
                std::string::npos)
          << e.what();
    }
  }
}

// Sends chunks as long as it is asked and not cancelled: a peer that never stops.
class EndlessPublisher final : public JsonSerializer::Publisher,
                               public std::enable_shared_from_this<EndlessPublisher> {
 public:
  std::atomic<std::size_t> sent{0};
  std::atomic<bool> cancelled{false};

  void subscribe(
      std::shared_ptr<reactive_streams::Subscriber<common::DataBuffer>> subscriber) override {
    struct Link : reactive_streams::Subscription {
      // Not an owning pointer: the publisher has to outlive the stream, which the test ensures by
      // holding it to the end.
      EndlessPublisher* owner = nullptr;
      std::shared_ptr<reactive_streams::Subscriber<common::DataBuffer>> subscriber;
      // Stops a request() made from within onNext() from starting a second loop inside the running
      // one.
      bool sending = false;
      void request(std::size_t) override {
        if (sending) {
          return;
        }
        sending = true;
        // The first chunk opens a string, so that no amount of text ends the document.
        subscriber->onNext(common::DataBuffer(std::string("{\"text\": \"")));
        // Runs on the caller's thread and ends only once cancel() has been called, so a subscriber
        // without a limit would never get out of subscribe().
        while (!owner->cancelled.load()) {
          owner->sent += 4096;
          subscriber->onNext(common::DataBuffer(std::string(4096, 'x')));
        }
      }
      void cancel() override {
        owner->cancelled.store(true);
        // Link and subscriber hold each other, and this breaks the cycle. It can run while that
        // subscriber's onNext() is still on the stack, which works because subscribe()'s own copy
        // of the pointer keeps it alive.
        subscriber.reset();
      }
    };
    auto link = std::make_shared<Link>();
    link->owner = this;
    link->subscriber = subscriber;
    subscriber->onSubscribe(link);
  }
};

// What a publisher sends is gathered up to a limit; past it the stream is cancelled and the
// future fails, instead of the process running out of memory.
TEST_F(JsonStreamsTest, AStreamWithoutEndIsCancelledAtTheLimit) {
  auto endless = std::make_shared<EndlessPublisher>();
  auto future = serializer->deserialize("greeting", endless);
  ASSERT_TRUE(future.isReady());
  EXPECT_TRUE(endless->cancelled.load());
  // The opening chunk takes 10 bytes, so 1023 filler chunks bring the text to 4190218 bytes and
  // the 1024th no longer fits in 4194304. sent then stands at 4194304; the extra 4096 leaves slack
  // of one chunk.
  EXPECT_LE(endless->sent.load(), JsonSerializerImpl::kMaxDocumentSize + 4096);
  try {
    future.get();
    ADD_FAILURE() << "no exception";
  } catch (const std::length_error& e) {
    EXPECT_NE(std::string(e.what()).find("longer than 4194304 bytes"), std::string::npos)
        << e.what();
  }

  // The text collector takes its limit as an argument: 10 + 2 * 4096 = 8202 bytes fit in 10000,
  // and the third filler chunk would make 12298.
  auto collected = std::make_shared<EndlessPublisher>();
  auto text = reactive_streams::collectText(collected, 10000);
  ASSERT_TRUE(text.isReady());
  EXPECT_TRUE(collected->cancelled.load());
  EXPECT_THROW(text.get(), std::length_error);
}

}  // namespace
}  // namespace connector::json
