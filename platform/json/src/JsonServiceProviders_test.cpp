/*
 * Drives the serializer through its two service providers: one turns a message into an
 * OpaqueMessage holding the JSON envelope, the other turns that back into a message. Both share
 * one serializer, so a single registration serves both directions. Requests enter through deliver
 * and the outcome, failures included, arrives in the returned future. A provider handles requests
 * only after start and refuses them again after stop.
 */
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include <connector/json/JsonDeserializerServiceProvider.h>
#include <connector/json/JsonSerializerImpl.h>
#include <connector/json/JsonSerializerServiceProvider.h>
#include <connector/json/OpaqueMessage.h>

#include "TestMessages.h"

namespace connector::json {
namespace {

using testing::Greeting;
using testing::greetingFromJson;
using testing::greetingToJson;
using testing::Unregistered;

using MessagePtr = JsonSerializer::MessagePtr;

// Expects the answer to be ready at once, then returns the text of the stored exception. A
// successful answer gives the marker string, and an exception of a type other than E escapes and
// fails the test.
template <class E>
std::string failureOf(Future<MessagePtr>&& answer) {
  EXPECT_TRUE(answer.isReady());
  try {
    answer.get();
  } catch (const E& e) {
    return e.what();
  }
  return "<no failure of the expected type>";
}

class JsonServiceProvidersTest : public ::testing::Test {
 protected:
  // Registers the type but leaves both providers stopped, so a test can check the refusal before
  // calling start.
  void SetUp() override {
    serializer->registerType("greeting", typeid(Greeting), greetingToJson, greetingFromJson);
  }

  Future<MessagePtr> serialize(MessagePtr m) {
    return serializeProvider->deliver(std::move(m), Address("connector/json/serialize"),
                                      std::make_shared<Context>("c1"));
  }
  Future<MessagePtr> deserialize(MessagePtr m) {
    return deserializeProvider->deliver(std::move(m), Address("connector/json/deserialize"),
                                        std::make_shared<Context>("c2"));
  }

  // Must stay declared before the providers: members are initialized in declaration order, and
  // both initializers below read it.
  std::shared_ptr<JsonSerializerImpl> serializer = std::make_shared<JsonSerializerImpl>();
  std::shared_ptr<JsonSerializerServiceProvider> serializeProvider =
      std::make_shared<JsonSerializerServiceProvider>(serializer);
  std::shared_ptr<JsonDeserializerServiceProvider> deserializeProvider =
      std::make_shared<JsonDeserializerServiceProvider>(serializer);
};

TEST_F(JsonServiceProvidersTest, RoundTripThroughBothProviders) {
  serializeProvider->start();
  deserializeProvider->start();
  MessagePtr json = serialize(std::make_unique<Greeting>("hi")).get();
  auto* opaque = dynamic_cast<OpaqueMessage*>(json.get());
  ASSERT_NE(opaque, nullptr);
  EXPECT_EQ(opaque->document()->getValue<std::string>("type"), "greeting");
  EXPECT_EQ(opaque->document()->getObject("value")->getValue<std::string>("text"), "hi");

  // The envelope from the first provider is passed on unchanged, so its "type" alone selects the
  // handler.
  MessagePtr back = deserialize(std::move(json)).get();
  auto* greeting = dynamic_cast<Greeting*>(back.get());
  ASSERT_NE(greeting, nullptr);
  EXPECT_EQ(greeting->text, "hi");
}

TEST_F(JsonServiceProvidersTest, FailuresAreAnsweredNotThrown) {
  // Stopped providers refuse everything.
  EXPECT_EQ(failureOf<std::runtime_error>(serialize(std::make_unique<Greeting>("x"))),
            "Service exists but is not running.");
  // An OpaqueMessage without a document would be an error of its own; getting the refusal shows
  // that the running state is checked first.
  EXPECT_EQ(failureOf<std::runtime_error>(deserialize(std::make_unique<OpaqueMessage>())),
            "Service exists but is not running.");

  serializeProvider->start();
  deserializeProvider->start();
  EXPECT_NE(failureOf<std::invalid_argument>(serialize(std::make_unique<Unregistered>()))
                .find("connector::json::testing::Unregistered"),
            std::string::npos);
  EXPECT_NE(failureOf<std::invalid_argument>(serialize(MessagePtr())).find("no message"),
            std::string::npos);
  // The typed dispatch takes only OpaqueMessages.
  EXPECT_NE(failureOf<std::invalid_argument>(deserialize(std::make_unique<Greeting>("x")))
                .find("Incorrect message type. Expected: "),
            std::string::npos);
  EXPECT_NE(failureOf<std::invalid_argument>(deserialize(std::make_unique<OpaqueMessage>()))
                .find("no JSON document"),
            std::string::npos);
  // A well-formed envelope with a name nobody registered, so the failure comes from the lookup and
  // not from the structure.
  Poco::JSON::Object::Ptr unknown(new Poco::JSON::Object);
  unknown->set("type", "nobody");
  unknown->set("value", Poco::JSON::Object::Ptr(new Poco::JSON::Object));
  EXPECT_NE(failureOf<std::invalid_argument>(
                deserialize(std::make_unique<OpaqueMessage>(std::move(unknown))))
                .find("'nobody'"),
            std::string::npos);
  Poco::JSON::Object::Ptr untyped(new Poco::JSON::Object);
  EXPECT_NE(failureOf<std::invalid_argument>(
                deserialize(std::make_unique<OpaqueMessage>(std::move(untyped))))
                .find("\"type\""),
            std::string::npos);

  // Lifecycle hooks do nothing; stopping brings the refusal back.
  serializeProvider->stop();
  // The same text as before start, so a stopped provider answers like one that was never started.
  EXPECT_EQ(failureOf<std::runtime_error>(serialize(std::make_unique<Greeting>("x"))),
            "Service exists but is not running.");
}

}  // namespace
}  // namespace connector::json
