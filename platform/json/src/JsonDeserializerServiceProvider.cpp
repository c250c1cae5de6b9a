/*
 * Turns the JSON envelope held by an OpaqueMessage back into a message and answers within the call
 * with a resolved future; whatever is thrown on the way becomes a failed future.
 */
#include "connector/json/JsonDeserializerServiceProvider.h"

#include <stdexcept>
#include <utility>

#include "Answers.h"

namespace connector::json {

JsonDeserializerServiceProvider::JsonDeserializerServiceProvider(
    std::shared_ptr<JsonSerializer> jsonSerializer)
    : serializer(std::move(jsonSerializer)) {}

JsonDeserializerServiceProvider::~JsonDeserializerServiceProvider() = default;

Future<std::unique_ptr<Message>> JsonDeserializerServiceProvider::handle(
    std::unique_ptr<OpaqueMessage>&& message, Address&& /*address*/,
    std::shared_ptr<Context>&& /*context*/) {
  try {
    if (!message) {
      throw std::invalid_argument("JSON serializer: no message to deserialize (empty pointer)");
    }
    JsonSerializer::JsonPtr document = message->document();
    if (!document) {
      throw std::invalid_argument("JSON serializer: the message holds no JSON document");
    }
    // The overload without a name reads the type from the document itself, so this must be the
    // whole envelope, not just its value.
    return detail::answerWith(serializer->deserialize(std::move(document)));
  } catch (...) {
    return detail::answerWithFailure(std::current_exception());
  }
}

}  // namespace connector::json
