#pragma once
// The JSON text and stream side of the serializer: the envelope's keys, reading an envelope,
// parsing a document, a publisher of a finished text, and collecting a document from a publisher.
#include <cstddef>
#include <functional>
#include <string>

#include <connector/Future.h>
#include <connector/json/JsonSerializer.h>

namespace connector::json {

inline constexpr const char* kTypeKey = "type";
inline constexpr const char* kValueKey = "value";

// Returns the envelope's type name and sets `value` to its object. Throws std::invalid_argument
// when "type" is missing or not a string, or "value" is missing or not an object.
std::string readEnvelope(const Poco::JSON::Object& envelope, JsonSerializer::JsonPtr& value);

// `name` as an error text shows it: control characters (a NUL above all, which would end the text
// of what()) and the backslash written as escapes, so that the text names exactly this name. A
// name longer than kMaxShownNameBytes is shown by its first bytes (whole UTF-8 characters) and
// the mark "... (cut, <size> bytes in all)".
inline constexpr std::size_t kMaxShownNameBytes = 256;
std::string printableName(const std::string& name);

// Parses one JSON object. Throws std::runtime_error for empty or malformed text, a number that the
// parser would read as another (see JsonNumbers.h) or a document that is not an object.
JsonSerializer::JsonPtr parseDocument(const std::string& text);

// Chunk size of the publishers made by publishText().
inline constexpr std::size_t kChunkSize = 4096;

// A publisher of `text` in chunks of kChunkSize; every subscriber gets the whole text. Items are
// delivered on the thread that requests them.
JsonSerializer::PublisherPtr publishText(const std::string& text);

// Subscribes to `source`, gathers its text and, once it completes, resolves the future with
// `decode` of the parsed document. Failures (the source's own error, a stream dropped without an
// end, empty or malformed text, whatever `decode` throws) fail the future; so does a text longer
// than JsonSerializerImpl::kMaxDocumentSize (std::length_error), whose stream is then cancelled.
using Decode = std::function<JsonSerializer::MessagePtr(JsonSerializer::JsonPtr&&)>;
Future<JsonSerializer::MessagePtr> deserializeDocument(JsonSerializer::PublisherPtr source,
                                                       Decode decode);

}  // namespace connector::json
