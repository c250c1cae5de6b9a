/*
 * Turns messages into JSON and back by finding the handler pair registered for a type and calling
 * it. Lookups go through findByName() or findByMessage(), which return the entry with a pin on its
 * registry snapshot; callToJson() and callFromJson() then run the handler, limit the nesting and
 * refuse an empty result. Since the entry stays pinned, a handler may replace or withdraw its own
 * registration while it runs. The stream and publisher forms are built on the object forms, with
 * or without the envelope that carries the type's name.
 */
#include "connector/json/JsonSerializerImpl.h"

#include <connector/detail/TypeName.h>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <ostream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "JsonStreams.h"
#include "Registry.h"

namespace connector::json {

namespace {

using detail::Entry;
using detail::Pin;

// One count per thread, shared by all entries and serializers, so a handler that converts a
// message nested inside its own uses it up too.
thread_local int nestedDispatches = 0;

// Counts one handler call on this thread; a placeholder that keeps handing the call back to
// itself ends here instead of in a stack overflow.
class DispatchDepth {
 public:
  explicit DispatchDepth(const Entry& entry) {
    // Checked before the increment: when a constructor throws, the destructor does not run, so the
    // count must still be untouched. With a limit of 3, three handler calls may be nested and the
    // fourth throws.
    if (nestedDispatches >= JsonSerializerImpl::kMaxNestedDispatch) {
      throw std::runtime_error("JSON serializer: dispatch of '" + entry.name +
                               "' nested too deeply; does its handler hand the call back to "
                               "itself?");
    }
    ++nestedDispatches;
  }
  ~DispatchDepth() { --nestedDispatches; }
  DispatchDepth(const DispatchDepth&) = delete;
  DispatchDepth& operator=(const DispatchDepth&) = delete;
};

// A found entry together with the pin that keeps it alive while its handler runs.
struct Found {
  std::shared_ptr<const Pin> pin;
  // Points into the pinned snapshot, so it must not be used after the pin is released.
  const Entry* entry;
};

Found findByName(detail::Registry& registry, const std::string& name) {
  std::shared_ptr<const Pin> pin = registry.pin();
  const auto& byName = pin->snapshot->byName;
  auto it = byName.find(name);
  if (it == byName.end()) {
    throw std::invalid_argument("JSON serializer: no message type registered under the name '" +
                                name + "'");
  }
  const Entry* entry = it->second.get();
  return Found{std::move(pin), entry};
}

const Message& requireMessage(const JsonSerializerImpl::MessagePtr& message) {
  if (!message) {
    throw std::invalid_argument("JSON serializer: no message to serialize (empty pointer)");
  }
  return *message;
}

Found findByMessage(detail::Registry& registry, const JsonSerializerImpl::MessagePtr& message) {
  // For a polymorphic object typeid gives the dynamic type, so the lookup is for the exact class:
  // one derived from a registered class is not found through its base. The empty pointer has to be
  // refused first, as it has no object to ask.
  const std::type_info& type = typeid(requireMessage(message));
  std::shared_ptr<const Pin> pin = registry.pin();
  const detail::Snapshot& snapshot = *pin->snapshot;
  auto byType = snapshot.byType.find(std::type_index(type));
  if (byType != snapshot.byType.end()) {
    const Entry* entry = byType->second.get();
    return Found{std::move(pin), entry};
  }
  // No entry is bound to the type_info itself, so those registered with the type's name as text
  // are tried. This is how a placeholder serves a class whose own handlers are not registered yet.
  // The text also goes into the error message.
  const std::string readable = connector::detail::readableTypeName(type);
  if (!snapshot.byTypeName.empty()) {
    auto byText = snapshot.byTypeName.find(readable);
    if (byText != snapshot.byTypeName.end()) {
      const Entry* entry = byText->second.get();
      return Found{std::move(pin), entry};
    }
  }
  throw std::invalid_argument("JSON serializer: no message type registered for the C++ type '" +
                              readable + "'");
}

// The handler's exceptions pass through unchanged. An empty result becomes an error here, so
// callers can dereference what they get without checking.
JsonSerializerImpl::JsonPtr callToJson(const Found& found,
                                       const JsonSerializerImpl::MessagePtr& m) {
  JsonSerializerImpl::JsonPtr object;
  {
    DispatchDepth depth(*found.entry);
    object = found.entry->toJson(m);
  }
  if (!object) {
    throw std::runtime_error("JSON serializer: the serializer of '" + found.entry->name +
                             "' returned no JSON object");
  }
  return object;
}

JsonSerializerImpl::MessagePtr callFromJson(const Found& found,
                                            JsonSerializerImpl::JsonPtr&& object) {
  JsonSerializerImpl::MessagePtr message;
  {
    DispatchDepth depth(*found.entry);
    message = found.entry->fromJson(std::move(object));
  }
  if (!message) {
    throw std::runtime_error("JSON serializer: the deserializer of '" + found.entry->name +
                             "' returned no message");
  }
  return message;
}

JsonSerializerImpl::JsonPtr makeEnvelope(const std::string& name,
                                         JsonSerializerImpl::JsonPtr value) {
  // Poco sorts keys unless told to preserve their order; with it the type comes before the value,
  // as in {"type": "connector/v1/hello", "value": {"name": "Ann"}}.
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

// Binds the name to a C++ type known only by its readable name, for callers that have no type_info
// at hand. Returns false and changes nothing if the name is taken.
bool JsonSerializerImpl::registerTypeIfNotRegistered(const std::string& name,
                                                     const std::string& typeName, ToJson toJson,
                                                     FromJson fromJson) {
  Entry entry;
  entry.name = name;
  entry.toJson = std::move(toJson);
  entry.fromJson = std::move(fromJson);
  entry.typeName = typeName;
  return registry->insert(std::move(entry), false);
}

bool JsonSerializerImpl::registerTypeIfNotRegistered(const std::string& name,
                                                     const std::type_info& type, ToJson toJson,
                                                     FromJson fromJson) {
  Entry entry;
  entry.name = name;
  entry.toJson = std::move(toJson);
  entry.fromJson = std::move(fromJson);
  entry.type = &type;
  return registry->insert(std::move(entry), false);
}

// Takes the name over even if it is in use. The entry is built afresh, so a placeholder's binding
// by text is replaced by one to the type_info.
void JsonSerializerImpl::registerType(const std::string& name, const std::type_info& type,
                                      ToJson toJson, FromJson fromJson) {
  Entry entry;
  entry.name = name;
  entry.toJson = std::move(toJson);
  entry.fromJson = std::move(fromJson);
  // The address is kept, not a copy, so the entry must be withdrawn before the library holding the
  // type_info is unloaded.
  entry.type = &type;
  registry->insert(std::move(entry), true);
}

void JsonSerializerImpl::deregisterType(const std::string& name) {
  registry->eraseName(name);
}

void JsonSerializerImpl::deregisterType(const std::type_info& type) {
  registry->eraseType(type);
}

JsonSerializerImpl::MessagePtr JsonSerializerImpl::deserialize(JsonPtr&& object) {
  if (!object) {
    throw std::invalid_argument("JSON serializer: no JSON object to deserialize (empty pointer)");
  }
  // readEnvelope() returns the type's name and fills in the value; the overload taking a name
  // refuses an empty value.
  JsonPtr value;
  std::string name = readEnvelope(*object, value);
  return deserialize(name, std::move(value));
}

JsonSerializerImpl::MessagePtr JsonSerializerImpl::deserialize(const std::string& name,
                                                               JsonPtr&& object) {
  if (!object) {
    throw std::invalid_argument("JSON serializer: no JSON object to deserialize as '" + name +
                                "' (empty pointer)");
  }
  // The temporary Found lives until the end of the full expression, which keeps the entry pinned
  // throughout the handler call.
  return callFromJson(findByName(*registry, name), std::move(object));
}

Future<JsonSerializerImpl::MessagePtr> JsonSerializerImpl::deserialize(const std::string& name,
                                                                       PublisherPtr publisher) {
  // The callback owns a reference, so the serializer outlives the wait for the document. This
  // requires that it is itself owned by a std::shared_ptr; otherwise shared_from_this() throws.
  // The name is looked up in the callback, so a type registered before the document arrives is
  // found.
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
  Found found = findByMessage(*registry, message);
  // The handler has finished before stringify() starts, so if the lookup or the handler throws,
  // nothing has been written to the stream.
  makeEnvelope(found.entry->name, callToJson(found, message))->stringify(out);
}

JsonSerializerImpl::PublisherPtr JsonSerializerImpl::serialize(const MessagePtr& message) {
  Found found = findByMessage(*registry, message);
  // The whole text is made before it is published, so conversion errors are thrown from this call
  // and do not travel through the publisher.
  return publishText(toText(makeEnvelope(found.entry->name, callToJson(found, message))));
}

// Writes the value without its envelope. The text does not name its type, so the reader must pass
// the name to deserialize().
void JsonSerializerImpl::serializeValue(const MessagePtr& message, std::ostream& out) {
  serializeToJsonObject(message)->stringify(out);
}

JsonSerializerImpl::PublisherPtr JsonSerializerImpl::serializeValue(const MessagePtr& message) {
  return publishText(toText(serializeToJsonObject(message)));
}

JsonSerializerImpl::JsonPtr JsonSerializerImpl::serializeToJsonObject(const MessagePtr& message) {
  return callToJson(findByMessage(*registry, message), message);
}

std::vector<std::string> JsonSerializerImpl::getNamesOfType(const std::type_info& type) {
  return registry->namesOfType(type);
}

std::shared_ptr<JsonSerializer> JsonSerializerImpl::getPtr() {
  return shared_from_this();
}

JsonSerializerImpl::JsonPtr JsonSerializerImpl::serializeToJsonObject(const std::string& name,
                                                                      const MessagePtr& message) {
  // Only the empty pointer is refused here; the message's class is not compared with the entry's.
  // A handler has to check that itself, as helloToJson() does when it is given a Farewell.
  requireMessage(message);
  return callToJson(findByName(*registry, name), message);
}

}  // namespace connector::json
