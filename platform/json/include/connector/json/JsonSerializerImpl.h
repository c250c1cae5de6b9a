#pragma once
// The process's JSON serializer: a registry of message-type names, each bound to a to-JSON and
// a from-JSON function, and the operations that dispatch messages and JSON documents to them.
//
// Envelope. A document that carries its own type is the object
//   {"type": "<registered name>", "value": { ...the handler's own members... }}
// serialize() writes it, deserialize(J) and deserialize(P) read it. The handler's object is kept
// apart under "value" so that a handler is free to use a member called "type" itself and is never
// handed an object that was changed behind its back. serializeValue() and
// serializeToJsonObject() give the handler's object alone, without the envelope; deserialize with
// a name takes that bare object too.
//
// Lookup. By name: the name as registered. By message: the message's dynamic type, first against
// the std::type_info given at registration, then against the type-name text given at
// registration, which must equal the readable (demangled) name of the dynamic type, e.g.
// "example::Greeting". Where several names fit one type, one bound by std::type_info wins over
// one bound by text, and among equals the one registered first (replacing a name keeps its
// place). A message of a class derived from a registered one is not found by type.
//
// Ownership. Created with std::make_shared (getPtr() needs shared ownership); the registry owns
// copies of the functions it is given until they are replaced, deregistered, or it is destroyed.
// A replaced or deregistered function is released once no serializer call (on any serializer)
// that began before the change is still running; threads that merely ran it before and are idle
// now do not hold it. If there is none, the changing operation releases it itself; otherwise the
// last such call does as it ends, if it is a call into this serializer, not nested in any
// serializer call, whose thread had seen the change (so always for a handler that replaces or
// deregisters itself), and at the latest the next registration change on this serializer or the
// end of the next call into it that is not nested in any serializer call does. The caller keeps
// the serializer alive for the length of a call.
//
// Cost. Registering, replacing and deregistering a name cost on average the same however many
// names are registered; deregistering a type costs as much as the names bound to it.
//
// Thread safety. Every operation may be called from any thread. Dispatch runs side by side on
// every thread without a lock and without writing memory that another thread writes (but for a
// call that ends by releasing a replaced function, as above, and a lookup by message that finds
// nothing, which looks again under the registration lock); registration is exclusive and
// makes its change visible to every later call, on any thread, at once, and getNamesOfType waits
// for a registration change in progress. A lookup by name, by C++ type or by type-name text sees
// each registration, replacement and removal entirely before or entirely after it: a name bound
// throughout a lookup is found, also while its binding changes kind. A handler is always called
// with no lock of the serializer held, so it may call back into the serializer, register or
// deregister types, or wait for another thread that does. A function that was replaced or
// deregistered may still be finishing a call that had already found it. A process may fork
// while other threads use the serializer: the child can use it, and takes the calls that were
// running on other threads as ended.
//
// Errors. std::invalid_argument: an empty message or JSON pointer, an unknown name, a message
// type with nothing registered, an envelope without a string "type" or without an object
// "value". std::runtime_error: a handler that returns nothing, dispatches nested deeper than
// kMaxNestedDispatch on one thread (a handler that re-dispatches to itself without end),
// malformed JSON text or an integer in it that does not fit in 64 bits (never read as another
// number), an empty or interrupted stream. std::length_error: a stream longer than
// kMaxDocumentSize (the stream is cancelled; what it sent is let go). Stream forms report these
// through the returned future, a failing publisher with its own error. A handler's own exception
// reaches the caller unchanged. A failed operation leaves the registry as it was.
#include <cstddef>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include <connector/detail/Visibility.h>
#include <connector/json/JsonSerializer.h>

namespace connector::json {

namespace detail {
struct Registry;
}

class CONNECTOR_VISIBLE JsonSerializerImpl : public JsonSerializer,
                                             public std::enable_shared_from_this<JsonSerializer> {
 public:
  // Nested dispatches allowed on one thread before the innermost one fails.
  static constexpr int kMaxNestedDispatch = 128;
  // Bytes one stream form may gather before it is refused: a peer that sends without end would
  // otherwise hold the process's memory. Well above any message, well below what a parse of it
  // (a few hundred bytes of objects per byte of text at worst) would make too big.
  static constexpr std::size_t kMaxDocumentSize = std::size_t{4} << 20;

  JsonSerializerImpl();
  ~JsonSerializerImpl() override;
  JsonSerializerImpl(const JsonSerializerImpl&) = delete;
  JsonSerializerImpl& operator=(const JsonSerializerImpl&) = delete;

  // Installs the pair under `name` unless the name is taken; true if it did. An empty
  // `typeName` binds the name to no type: it is then reachable by name only. A name so bound to
  // no type learns a non-empty `typeName` given later, in one change of the registry: it keeps
  // its functions and its place in registration order, is found by name throughout and by
  // message from the return on; that call returns false, having installed nothing.
  bool registerTypeIfNotRegistered(const std::string& name, const std::string& typeName,
                                   ToJson toJson, FromJson fromJson) override;
  bool registerTypeIfNotRegistered(const std::string& name, const std::type_info& type,
                                   ToJson toJson, FromJson fromJson) override;
  // Installs the pair under `name`, replacing what was there (a placeholder, say).
  void registerType(const std::string& name, const std::type_info& type, ToJson toJson,
                    FromJson fromJson) override;
  // Removes the name; unknown names are ignored.
  void deregisterType(const std::string& name) override;
  // Removes every name bound to `type` (by std::type_info or by its readable name).
  void deregisterType(const std::type_info& type) override;

  // Reads the envelope and dispatches by its "type".
  MessagePtr deserialize(JsonPtr&& object) override;
  // Hands the bare object to the from-JSON function of `name`.
  MessagePtr deserialize(const std::string& name, JsonPtr&& object) override;
  // Stream forms: the whole stream is one JSON document (bare for the named form, an envelope
  // otherwise); the future resolves once the stream ends, on the thread that ends it, and the
  // serializer stays alive until then. A stream dropped without an end fails the future.
  Future<MessagePtr> deserialize(const std::string& name, PublisherPtr publisher) override;
  Future<MessagePtr> deserialize(PublisherPtr publisher) override;

  // The envelope as JSON text / as a publisher of that text (chunks of at most 4096 bytes,
  // replayed in full to every subscriber, sent on the requesting thread).
  void serialize(const MessagePtr& message, std::ostream& out) override;
  PublisherPtr serialize(const MessagePtr& message) override;
  // The handler's object alone, without the envelope.
  void serializeValue(const MessagePtr& message, std::ostream& out) override;
  PublisherPtr serializeValue(const MessagePtr& message) override;
  // The handler's object alone, found by the message's dynamic type.
  JsonPtr serializeToJsonObject(const MessagePtr& message) override;

  // Names bound to `type`: those bound by std::type_info, then those bound by readable name,
  // each in registration order. The first is the one serialization by message uses.
  std::vector<std::string> getNamesOfType(const std::type_info& type) override;
  // Throws std::bad_weak_ptr unless the serializer is owned by a std::shared_ptr.
  std::shared_ptr<JsonSerializer> getPtr() override;

  // The handler's object alone, found by `name`.
  JsonPtr serializeToJsonObject(const std::string& name, const MessagePtr& message) override;

 private:
  std::unique_ptr<detail::Registry> registry;
};

}  // namespace connector::json
