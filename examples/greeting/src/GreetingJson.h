#pragma once
// The JSON forms of the greeting messages: the bare value objects that the JSON serializer hands
// to and takes from a message type's handlers (it adds the {"type", "value"} envelope itself).
//   Hello:    {"name": "<text>"}
//   Farewell: {"name": "<text>"}, plus "until": "<text>" when the farewell has one
// The from-JSON functions throw std::invalid_argument, with a message naming the type and the
// member, for a missing or non-text member; the to-JSON functions throw std::invalid_argument for
// a message of another type. Stateless and safe from any thread.
#include <memory>

#include <Poco/JSON/Object.h>

#include <connector/Message.h>

namespace example::greeting {

Poco::JSON::Object::Ptr helloToJson(const std::unique_ptr<connector::Message>& message);
std::unique_ptr<connector::Message> helloFromJson(Poco::JSON::Object::Ptr value);

Poco::JSON::Object::Ptr farewellToJson(const std::unique_ptr<connector::Message>& message);
std::unique_ptr<connector::Message> farewellFromJson(Poco::JSON::Object::Ptr value);

}  // namespace example::greeting
