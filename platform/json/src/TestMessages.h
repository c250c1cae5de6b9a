#pragma once
// Small messages and handlers shared by the serializer's tests.
#include <memory>
#include <stdexcept>
#include <string>

#include <Poco/JSON/Object.h>

#include <connector/Message.h>
#include <connector/json/JsonSerializer.h>

namespace connector::json::testing {

// A message that never travels through a provider; deliverTo is not part of these tests.
class TestMessage : public connector::Message {
 public:
  Future<std::unique_ptr<Message>> deliverTo(std::shared_ptr<ServiceProvider>,
                                             std::unique_ptr<Message>&&, Address&&,
                                             std::shared_ptr<Context>&&) override {
    throw std::logic_error("TestMessage is not delivered in these tests");
  }
};

struct Greeting : TestMessage {
  explicit Greeting(std::string greetingText = "") : text(std::move(greetingText)) {}
  std::string text;
};
// Greeting's readable type name, as a registration by type name gives it.
inline const std::string kGreetingTypeName = "connector::json::testing::Greeting";

struct Farewell : TestMessage {
  explicit Farewell(int farewellCode = 0) : code(farewellCode) {}
  int code;
};

struct Unregistered : TestMessage {};

inline JsonSerializer::JsonPtr greetingToJson(const JsonSerializer::MessagePtr& m) {
  JsonSerializer::JsonPtr o(new Poco::JSON::Object);
  o->set("text", static_cast<const Greeting&>(*m).text);
  return o;
}

inline JsonSerializer::MessagePtr greetingFromJson(JsonSerializer::JsonPtr o) {
  return std::make_unique<Greeting>(o->getValue<std::string>("text"));
}

inline JsonSerializer::JsonPtr farewellToJson(const JsonSerializer::MessagePtr& m) {
  JsonSerializer::JsonPtr o(new Poco::JSON::Object);
  o->set("code", static_cast<const Farewell&>(*m).code);
  return o;
}

inline JsonSerializer::MessagePtr farewellFromJson(JsonSerializer::JsonPtr o) {
  return std::make_unique<Farewell>(o->getValue<int>("code"));
}

inline JsonSerializer::JsonPtr object(const std::string& key, const std::string& value) {
  JsonSerializer::JsonPtr o(new Poco::JSON::Object);
  o->set(key, value);
  return o;
}

}  // namespace connector::json::testing
