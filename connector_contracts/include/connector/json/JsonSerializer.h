#pragma once
// connector::json::JsonSerializer: the JSON serializer service. Keeps a registry of message types,
// each a name bound to a to-JSON and a from-JSON function and, optionally, to a C++ type, and
// converts messages to and from JSON documents, text and publishers of data buffers.
//
// Envelope. A document that carries its own type is the object
//   {"type": "<registered name>", "value": { ...the handler's own members... }}
// The handler's object is kept apart under "value" so that a handler is free to use a member
// called "type" itself and is never handed an object that was changed behind its back.
//
// Lookup. By name: the name as registered. By message: the message's dynamic type, first against
// the std::type_info given at registration, then against the type-name text given at
// registration, which must equal the readable (demangled) name of the dynamic type, e.g.
// "example::Greeting". Where several names fit one type, one bound by std::type_info wins over
// one bound by text, and among equals the one registered first (replacing a name keeps its
// place). A message of a class derived from a registered one is not found by type.
//
// Ownership: implementations are made with std::make_shared and handed out as
// std::shared_ptr<JsonSerializer>. This interface has no std::enable_shared_from_this base of its
// own: an implementation derives from JsonSerializer first and from
// std::enable_shared_from_this<JsonSerializer> second, and getPtr() returns that shared pointer.
// (A base here as well would give the implementation two ambiguous self-references.) The
// registry owns copies of the functions it is given until they are replaced or deregistered.
//
// Thread-safety: every operation may be called from any thread, also concurrently, and from
// inside a registered function, which is called with no lock of the serializer held (so it may
// call back into the serializer, register or deregister types, or wait for another thread that
// does). A registration change is visible to every call that begins after it returns, on any
// thread; a lookup sees each registration, replacement and removal entirely before or entirely
// after it, so a name bound throughout a lookup is found. A function that was replaced or
// deregistered may still be finishing a call that had already found it. The caller keeps the
// serializer alive for the length of a call.
//
// Errors, for every operation below: std::invalid_argument for an empty message or JSON pointer,
// an unknown name, a message type with nothing registered, an envelope without a string "type" or
// without an object "value"; std::runtime_error for a registered function that returns nothing,
// malformed JSON text, an empty or interrupted stream; whatever a registered function throws,
// unchanged. The publisher forms report these through their future or onError instead. A failed
// operation leaves the registry as it was.
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include <Poco/JSON/Object.h>

#include "connector/Future.h"
#include "connector/Message.h"
#include "connector/common/DataBuffer.h"
#include "connector/detail/Visibility.h"
#include "connector/reactive_streams/PublisherAPI.h"

namespace connector::json {

class CONNECTOR_VISIBLE JsonSerializer {
 public:
  using MessagePtr = std::unique_ptr<Message>;
  using JsonPtr = Poco::JSON::Object::Ptr;
  using Publisher = reactive_streams::PublisherAPI<common::DataBuffer>;
  using PublisherPtr = std::shared_ptr<Publisher>;
  using ToJson = std::function<JsonPtr(const MessagePtr&)>;
  using FromJson = std::function<MessagePtr(JsonPtr)>;

  virtual ~JsonSerializer() = default;

  // The slot order below is part of the binary contract with the host library: do not reorder.

  // Installs the pair under `name` unless `name` is registered already; true when installed.
  // `typeName` is a readable type name, possibly empty (not known yet). Where `name` is
  // registered with no type name known (by text, with an empty `typeName`) and `typeName` is not
  // empty, the registration learns `typeName` in one step: its functions stay, a use by name
  // never misses it meanwhile, a use by class finds it from the moment the call returns, and the
  // call returns false (nothing was installed). An empty `typeName` leaves the name reachable
  // by name only.
  virtual bool registerTypeIfNotRegistered(const std::string& name, const std::string& typeName,
                                           ToJson toJson, FromJson fromJson) = 0;
  // The same, binding `name` to the C++ type `type`; there is no type to learn: a taken name
  // returns false and is left as it is.
  virtual bool registerTypeIfNotRegistered(const std::string& name, const std::type_info& type,
                                           ToJson toJson, FromJson fromJson) = 0;
  // Installs the pair under `name` and `type`, replacing whatever `name` held (a placeholder, say):
  // calls that begin after the return use the new pair; the name keeps its place among the names
  // of its type.
  virtual void registerType(const std::string& name, const std::type_info& type, ToJson toJson,
                            FromJson fromJson) = 0;
  // Removes `name` and its pair; an unknown name is ignored.
  virtual void deregisterType(const std::string& name) = 0;
  // Removes every name bound to `type`, by std::type_info or by its readable name; none is fine.
  virtual void deregisterType(const std::type_info& type) = 0;

  // Reads the envelope `document` and hands its "value" to the from-JSON function of its "type".
  virtual MessagePtr deserialize(JsonPtr&& document) = 0;
  // Hands the bare object `document` to the from-JSON function registered under `name` at the
  // time of the call.
  virtual MessagePtr deserialize(const std::string& name, JsonPtr&& document) = 0;
  // Stream forms: the whole stream of `source` is the text of one JSON document (bare for the
  // named form, an envelope otherwise). The future resolves once the stream ends, on the thread
  // that ends it, with the message or with the operation's error; the serializer stays alive
  // until then. A stream dropped without an end fails the future.
  virtual Future<MessagePtr> deserialize(const std::string& name, PublisherPtr source) = 0;
  virtual Future<MessagePtr> deserialize(PublisherPtr source) = 0;

  // Writes the envelope of `message` (found by its dynamic type) as JSON text to `out`.
  virtual void serialize(const MessagePtr& message, std::ostream& out) = 0;
  // The same text as a publisher of chunks, replayed in full to every subscriber. The message is
  // converted before the return: its errors are thrown, not published.
  virtual PublisherPtr serialize(const MessagePtr& message) = 0;
  // Writes the handler's object alone, without the envelope (its type name), as JSON text.
  virtual void serializeValue(const MessagePtr& message, std::ostream& out) = 0;
  // The same text as a publisher, as serialize(message) makes it.
  virtual PublisherPtr serializeValue(const MessagePtr& message) = 0;
  // The handler's object alone, from the to-JSON function found by the message's dynamic type.
  virtual JsonPtr serializeToJsonObject(const MessagePtr& message) = 0;

  // The names bound to `type`: those bound by std::type_info, then those bound by readable name,
  // each in registration order; empty when there is none. The first is the one that
  // serialization by message uses. Throws only std::bad_alloc.
  virtual std::vector<std::string> getNamesOfType(const std::type_info& type) = 0;
  // This serializer's own shared pointer (see Ownership); throws std::bad_weak_ptr when the
  // serializer is not owned by a std::shared_ptr.
  virtual std::shared_ptr<JsonSerializer> getPtr() = 0;
  // The handler's object alone, from the to-JSON function registered under `name`, whatever the
  // message's type.
  virtual JsonPtr serializeToJsonObject(const std::string& name, const MessagePtr& message) = 0;
};

}  // namespace connector::json
