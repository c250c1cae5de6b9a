/*
 * Turns messages into JSON and back by dispatching to handlers kept in a registry under a name and
 * bound to a C++ type. Each dispatch opens a Read on the registry, finds an Entry by name or by
 * the message's class, and runs its handler while that Read is still alive. The envelope forms
 * carry the name next to the value, so the text alone is enough to choose the handler again; the
 * other forms leave the name to the caller. Missing input and unknown names or types end in
 * std::invalid_argument, a handler that returns nothing or nests too deeply in std::runtime_error.
 */
#include "connector/json/JsonSerializerImpl.h"

#include <ostream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <connector/detail/TypeName.h>

#include "JsonStreams.h"
#include "Registry.h"

namespace connector::json {

namespace {

using detail::Entry;

using Read = detail::Registry::Read;

[[noreturn]] void throwNestedTooDeeply(const Entry& entry) {
  throw std::runtime_error("JSON serializer: dispatch of '" + entry.name +
                           "' nested too deeply; does its handler hand the call back to "
                           "itself?");
}

// A placeholder that keeps handing the call back to itself ends here instead of in a stack
// overflow. Every handler call runs inside a read of its own, so the reads around this one are
// the handler calls in progress on this thread.
inline void checkDepth(const Read& read, const Entry& entry) {
  // The outermost dispatch has 0 enclosing reads, so with a limit of N the handlers at counts 0 to
  // N-1 run and the next one throws.
  if (read.enclosingReads() >= JsonSerializerImpl::kMaxNestedDispatch) {
    throwNestedTooDeeply(entry);
  }
}

// Out of line, so that the lookup around it stays small enough to inline into each dispatch.
[[noreturn]] void throwUnknownName(const std::string& name) {
  throw std::invalid_argument("JSON serializer: no message type registered under the name '" +
                              printableName(name) + "'");
}

// The reference points at what the read found, so callers keep their Read in a local that outlives
// every use of the entry.
inline const Entry& findByName(const Read& read, const std::string& name) {
  const Entry* entry = read.findName(name);
  if (!entry) {
    throwUnknownName(name);
  }
  return *entry;
}

const Message& requireMessage(const JsonSerializerImpl::MessagePtr& message) {
  if (!message) {
    throw std::invalid_argument("JSON serializer: no message to serialize (empty pointer)");
  }
  return *message;
}

// Goes from the cheapest key to the dearest: the type_info first, and the readable type name,
// which has to be built as a string, after that misses.
const Entry& findByMessage(const Read& read, const JsonSerializerImpl::MessagePtr& message) {
  const Message& object = requireMessage(message);
  // Taken from a reference to the object, so a Greeting held through a Message pointer is looked
  // up as Greeting.
  const std::type_info& type = typeid(object);
  if (const Entry* entry = read.findType(type)) {
    return *entry;
  }
  const std::string readable = connector::detail::readableTypeName(type);
  if (const Entry* entry = read.findTypeName(readable)) {
    return *entry;
  }
  // Another thread may turn a binding from text into type_info between the two lookups above, so
  // two misses do not prove the type unregistered. This one takes both keys in a single call
  // before giving up.
  if (const Entry* entry = read.findMessageTypeExclusive(type, readable)) {
    return *entry;
  }
  throw std::invalid_argument("JSON serializer: no message type registered for the C++ type '" +
                              readable + "'");
}

// Rejects an empty result here, which lets callers stringify it unchecked. Exceptions from the
// handler itself pass through unchanged.
JsonSerializerImpl::JsonPtr callToJson(const Read& read, const Entry& entry,
                                       const JsonSerializerImpl::MessagePtr& m) {
  checkDepth(read, entry);
  JsonSerializerImpl::JsonPtr object = entry.toJson(m);
  if (!object) {
    throw std::runtime_error("JSON serializer: the serializer of '" + entry.name +
                             "' returned no JSON object");
  }
  return object;
}

JsonSerializerImpl::MessagePtr callFromJson(const Read& read, const Entry& entry,
                                            JsonSerializerImpl::JsonPtr&& object) {
  checkDepth(read, entry);
  JsonSerializerImpl::MessagePtr message = entry.fromJson(std::move(object));
  if (!message) {
    throw std::runtime_error("JSON serializer: the deserializer of '" + entry.name +
                             "' returned no message");
  }
  return message;
}

JsonSerializerImpl::JsonPtr makeEnvelope(const std::string& name,
                                         JsonSerializerImpl::JsonPtr value) {
  // Keeps insertion order, so the type key is written ahead of the value.
  JsonSerializerImpl::JsonPtr envelope(new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER));
  envelope->set(kTypeKey, name);
  envelope->set(kValueKey, value);
  return envelope;
}

std::string toText(const JsonSerializerImpl::JsonPtr& object) {
  std::ostringstream text;
  object->stringify(text);
  return text.str();
}

}  // namespace

JsonSerializerImpl::JsonSerializerImpl() : registry(std::make_unique<detail::Registry>()) {}

JsonSerializerImpl::~JsonSerializerImpl() = default;

bool JsonSerializerImpl::registerTypeIfNotRegistered(const std::string& name,
                                                     const std::string& typeName, ToJson toJson,
                                                     FromJson fromJson) {
  // A null type_info marks a binding known by text alone. The final false leaves an existing
  // handler in place, though a name declared without a type name can still learn it from a call
  // that returns false.
  return registry->insert(name, detail::Binding{nullptr, typeName}, std::move(toJson),
                          std::move(fromJson), false);
}

bool JsonSerializerImpl::registerTypeIfNotRegistered(const std::string& name,
                                                     const std::type_info& type, ToJson toJson,
                                                     FromJson fromJson) {
  // Keeping the address is enough, because type_info objects live until the program ends.
  return registry->insert(name, detail::Binding{&type, {}}, std::move(toJson), std::move(fromJson),
                          false);
}

void JsonSerializerImpl::registerType(const std::string& name, const std::type_info& type,
                                      ToJson toJson, FromJson fromJson) {
  registry->insert(name, detail::Binding{&type, {}}, std::move(toJson), std::move(fromJson), true);
}

void JsonSerializerImpl::deregisterType(const std::string& name) {
  registry->eraseName(name);
}

void JsonSerializerImpl::deregisterType(const std::type_info& type) {
  // One call can remove many names, since several may be bound to the same type.
  registry->eraseType(type);
}

JsonSerializerImpl::MessagePtr JsonSerializerImpl::deserialize(JsonPtr&& object) {
  if (!object) {
    throw std::invalid_argument("JSON serializer: no JSON object to deserialize (empty pointer)");
  }
  JsonPtr value;
  std::string name = readEnvelope(*object, value);
  // No Read is opened here: the named overload opens its own, so an envelope counts as one nesting
  // level.
  return deserialize(name, std::move(value));
}

JsonSerializerImpl::MessagePtr JsonSerializerImpl::deserialize(const std::string& name,
                                                               JsonPtr&& object) {
  if (!object) {
    throw std::invalid_argument("JSON serializer: no JSON object to deserialize as '" + name +
                                "' (empty pointer)");
  }
  // Must last until the handler returns, as a handler may replace its own entry. A placeholder
  // running with 0 enclosing reads can register the real handler and call deserialize again; that
  // call finds the new entry with 1 enclosing read.
  Read read(*registry);
  return callFromJson(read, findByName(read, name), std::move(object));
}

Future<JsonSerializerImpl::MessagePtr> JsonSerializerImpl::deserialize(const std::string& name,
                                                                       PublisherPtr publisher) {
  // Keeps the serializer alive until the callback is gone, and requires that a shared_ptr already
  // owns it. The name is copied for the same reason and looked up when the callback runs, so
  // registrations made in the meantime count.
  std::shared_ptr<JsonSerializer> self = shared_from_this();
  return deserializeDocument(std::move(publisher), [self, name](JsonPtr&& document) {
    return self->deserialize(name, std::move(document));
  });
}

Future<JsonSerializerImpl::MessagePtr> JsonSerializerImpl::deserialize(PublisherPtr publisher) {
  std::shared_ptr<JsonSerializer> self = shared_from_this();
  return deserializeDocument(std::move(publisher), [self](JsonPtr&& document) {
    return self->deserialize(std::move(document));
  });
}

void JsonSerializerImpl::serialize(const MessagePtr& message, std::ostream& out) {
  Read read(*registry);
  const Entry& entry = findByMessage(read, message);
  // The handler finishes before anything is written, so if it throws, the stream is untouched.
  makeEnvelope(entry.name, callToJson(read, entry, message))->stringify(out);
}

JsonSerializerImpl::PublisherPtr JsonSerializerImpl::serialize(const MessagePtr& message) {
  Read read(*registry);
  const Entry& entry = findByMessage(read, message);
  // The text is complete before it is published, so no handler runs once the Read has ended.
  return publishText(toText(makeEnvelope(entry.name, callToJson(read, entry, message))));
}

void JsonSerializerImpl::serializeValue(const MessagePtr& message, std::ostream& out) {
  serializeToJsonObject(message)->stringify(out);
}

JsonSerializerImpl::PublisherPtr JsonSerializerImpl::serializeValue(const MessagePtr& message) {
  return publishText(toText(serializeToJsonObject(message)));
}

JsonSerializerImpl::JsonPtr JsonSerializerImpl::serializeToJsonObject(const MessagePtr& message) {
  Read read(*registry);
  return callToJson(read, findByMessage(read, message), message);
}

std::vector<std::string> JsonSerializerImpl::getNamesOfType(const std::type_info& type) {
  return registry->namesOfType(type);
}

std::shared_ptr<JsonSerializer> JsonSerializerImpl::getPtr() {
  return shared_from_this();
}

JsonSerializerImpl::JsonPtr JsonSerializerImpl::serializeToJsonObject(const std::string& name,
                                                                      const MessagePtr& message) {
  // Lookup by name never touches the message, so the empty pointer has to be caught here rather
  // than in findByMessage.
  requireMessage(message);
  Read read(*registry);
  return callToJson(read, findByName(read, name), message);
}

}  // namespace connector::json
