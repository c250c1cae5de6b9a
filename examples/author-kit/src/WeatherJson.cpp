/*
 * Converts observations and forecasts to and from bare JSON objects. Towards JSON, expect() checks
 * the message's dynamic type before its fields go into a new object. From JSON, text() and
 * number() fetch each member through memberOf(), so a bad document throws before a message is
 * built.
 */
#include "WeatherJson.h"

#include <stdexcept>
#include <string>

#include "weather/Messages.h"

namespace example::weather {

namespace {

Poco::Dynamic::Var memberOf(const Poco::JSON::Object::Ptr& value, const char* type,
                            const char* key) {
  // The null test comes first because dereferencing a null Ptr would throw Poco's own exception
  // instead. A member holding JSON null passes here and fails the callers' type checks.
  if (value.isNull() || !value->has(key)) {
    throw std::invalid_argument(std::string(type) + " needs a member \"" + key + "\"");
  }
  return value->get(key);
}

// Only text: Poco would quietly turn a number into "42" and hide the sender's mistake.
std::string text(const Poco::JSON::Object::Ptr& value, const char* type, const char* key) {
  const Poco::Dynamic::Var member = memberOf(value, type, key);
  if (!member.isString()) {
    throw std::invalid_argument(std::string(type) + ": member \"" + key + "\" must be a text");
  }
  return member.extract<std::string>();
}

double number(const Poco::JSON::Object::Ptr& value, const char* type, const char* key) {
  const Poco::Dynamic::Var member = memberOf(value, type, key);
  if (!member.isNumeric()) {
    throw std::invalid_argument(std::string(type) + ": member \"" + key + "\" must be a number");
  }
  // convert() rather than extract(), which demands the exact stored type: a whole number such as
  // 21 becomes 21.0.
  return member.convert<double>();
}

// A null message fails the cast too, so it gets the same error. The result refers into `message`
// and must not outlive it.
template <class M>
const M& expect(const std::unique_ptr<connector::Message>& message) {
  const auto* typed = dynamic_cast<const M*>(message.get());
  if (typed == nullptr) {
    throw std::invalid_argument(std::string("not a ") + M::kTypeName + " message");
  }
  return *typed;
}

}  // namespace

Poco::JSON::Object::Ptr observationToJson(const std::unique_ptr<connector::Message>& message) {
  const Observation& observation = expect<Observation>(message);
  Poco::JSON::Object::Ptr value = new Poco::JSON::Object;
  value->set("station", observation.station());
  value->set("celsius", observation.celsius());
  return value;
}

std::unique_ptr<connector::Message> observationFromJson(Poco::JSON::Object::Ptr value) {
  // Arguments are evaluated in no fixed order, so with both members bad either may be the one
  // reported.
  return std::make_unique<Observation>(text(value, Observation::kTypeName, "station"),
                                       number(value, Observation::kTypeName, "celsius"));
}

Poco::JSON::Object::Ptr forecastToJson(const std::unique_ptr<connector::Message>& message) {
  const Forecast& forecast = expect<Forecast>(message);
  Poco::JSON::Object::Ptr value = new Poco::JSON::Object;
  value->set("station", forecast.station());
  value->set("summary", forecast.summary());
  return value;
}

std::unique_ptr<connector::Message> forecastFromJson(Poco::JSON::Object::Ptr value) {
  return std::make_unique<Forecast>(text(value, Forecast::kTypeName, "station"),
                                    text(value, Forecast::kTypeName, "summary"));
}

}  // namespace example::weather
