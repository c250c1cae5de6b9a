#pragma once
// The JSON forms of the weather messages, the bare values inside the serializer's envelope:
//   Observation: {"station": "<text>", "celsius": <number>}
//   Forecast:    {"station": "<text>", "summary": "<text>"}
// The from-JSON functions throw std::invalid_argument naming the type and the member for a
// missing or mistyped member; the to-JSON functions throw it for a message of another type.
// Stateless and safe from any thread.
#include <memory>

#include <Poco/JSON/Object.h>

#include <connector/Message.h>

namespace example::weather {

Poco::JSON::Object::Ptr observationToJson(const std::unique_ptr<connector::Message>& message);
std::unique_ptr<connector::Message> observationFromJson(Poco::JSON::Object::Ptr value);

Poco::JSON::Object::Ptr forecastToJson(const std::unique_ptr<connector::Message>& message);
std::unique_ptr<connector::Message> forecastFromJson(Poco::JSON::Object::Ptr value);

}  // namespace example::weather
