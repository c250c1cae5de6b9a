/*
 * Converts Hello and Farewell messages to bare JSON objects and back. The to-JSON functions first
 * narrow the message with expect(), and the from-JSON functions read their members through
 * textMember(), so the type checks and the wording of errors sit in one place. GreetingService
 * registers the four functions with the JSON serializer as handlers.
 */
#include "GreetingJson.h"

#include <stdexcept>
#include <string>

#include "greeting/Farewell.h"
#include "greeting/Hello.h"

namespace example::greeting {

namespace {

// Only text is accepted: Poco would quietly turn a number into "42", which hides a mistake in
// the sender's document.
std::string textMember(const Poco::JSON::Object::Ptr& value, const char* type, const char* key,
                       bool required) {
  if (value.isNull()) {
    throw std::invalid_argument(std::string(type) + ": no JSON object");
  }
  // Only an absent key counts as missing: {"until": null} passes has() and is refused by the text
  // check below, even though "until" is optional.
  if (!value->has(key)) {
    if (required) {
      throw std::invalid_argument(std::string(type) + " needs a text member \"" + key + "\"");
    }
    return {};
  }
  const Poco::Dynamic::Var member = value->get(key);
  if (!member.isString()) {
    throw std::invalid_argument(std::string(type) + ": member \"" + key + "\" must be a text");
  }
  return member.extract<std::string>();
}

template <class M>
const M& expect(const std::unique_ptr<connector::Message>& message, const char* type) {
  // The pointer form of dynamic_cast gives null for an empty message as well as for one of another
  // class, so both end in the same exception.
  const auto* typed = dynamic_cast<const M*>(message.get());
  if (typed == nullptr) {
    throw std::invalid_argument(std::string("not a ") + type + " message");
  }
  return *typed;
}

}  // namespace

Poco::JSON::Object::Ptr helloToJson(const std::unique_ptr<connector::Message>& message) {
  const Hello& hello = expect<Hello>(message, "hello");
  Poco::JSON::Object::Ptr value = new Poco::JSON::Object;
  value->set("name", hello.name());
  return value;
}

std::unique_ptr<connector::Message> helloFromJson(Poco::JSON::Object::Ptr value) {
  return std::make_unique<Hello>(textMember(value, "hello", "name", true));
}

Poco::JSON::Object::Ptr farewellToJson(const std::unique_ptr<connector::Message>& message) {
  const Farewell& farewell = expect<Farewell>(message, "farewell");
  Poco::JSON::Object::Ptr value = new Poco::JSON::Object;
  value->set("name", farewell.name());
  // Left out rather than written as ""; farewellFromJson() reads a missing "until" back as empty.
  if (!farewell.until().empty()) {
    value->set("until", farewell.until());
  }
  return value;
}

std::unique_ptr<connector::Message> farewellFromJson(Poco::JSON::Object::Ptr value) {
  return std::make_unique<Farewell>(textMember(value, "farewell", "name", true),
                                    textMember(value, "farewell", "until", false));
}

}  // namespace example::greeting
