/*
 * Wraps a delivered message in its JSON envelope: it asks the serializer for the names of the
 * message's type, serializes under the first of them and answers within the call with a resolved
 * future.
 */
#include "connector/json/JsonSerializerServiceProvider.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <connector/detail/TypeName.h>
#include <connector/json/OpaqueMessage.h>

#include "Answers.h"
#include "JsonStreams.h"

namespace connector::json {

JsonSerializerServiceProvider::JsonSerializerServiceProvider(
    std::shared_ptr<JsonSerializer> jsonSerializer)
    : serializer(std::move(jsonSerializer)) {}

JsonSerializerServiceProvider::~JsonSerializerServiceProvider() = default;

Future<std::unique_ptr<Message>> JsonSerializerServiceProvider::deliver(
    std::unique_ptr<Message>&& message, Address&& /*address*/,
    std::shared_ptr<Context>&& /*context*/) {
  if (!running.load()) {
    return detail::answerWithFailure(
        std::make_exception_ptr(std::runtime_error("Service exists but is not running.")));
  }
  try {
    if (!message) {
      throw std::invalid_argument("JSON serializer: no message to serialize (empty pointer)");
    }
    const Message& delivered = *message;
    // The first name is the one the serializer itself would pick for this type.
    const std::vector<std::string> names = serializer->getNamesOfType(typeid(delivered));
    // Also guards the front() calls below, which must not be made on an empty vector.
    if (names.empty()) {
      throw std::invalid_argument("JSON serializer: no message type registered for the C++ type '" +
                                  connector::detail::readableTypeName(typeid(delivered)) + "'");
    }
    JsonSerializer::JsonPtr envelope(new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER));
    envelope->set(kTypeKey, names.front());
    // Names and handler are looked up in separate calls. If the name is deregistered in between,
    // the serializer throws and the catch below turns that into a failed future.
    envelope->set(kValueKey, serializer->serializeToJsonObject(names.front(), message));
    return detail::answerWith(std::make_unique<OpaqueMessage>(std::move(envelope)));
  } catch (...) {
    return detail::answerWithFailure(std::current_exception());
  }
}

}  // namespace connector::json
