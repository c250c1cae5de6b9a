#pragma once
// connector::json::JsonSerializer: the JSON serializer service. Keeps a registry of message types
// (by name and by C++ type) with a function pair each, and converts messages to and from JSON
// documents, streams and publishers of data buffers.
//
// Ownership: implementations are made with std::make_shared and handed out as
// std::shared_ptr<JsonSerializer>. This interface has no std::enable_shared_from_this base of its
// own: an implementation derives from JsonSerializer first and from
// std::enable_shared_from_this<JsonSerializer> second, and getPtr() returns that shared pointer.
// (A base here as well would give the implementation two ambiguous self-references.)
//
// Thread-safety: every operation may be called from any thread, also concurrently, and from inside
// a registered function (which the implementation calls with no lock of its own held).
//
// Throws: std::invalid_argument for an unknown type name or message type; whatever a registered
// function throws. The publisher forms report failures through their future or onError instead.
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
  // call returns false (nothing was installed).
  virtual bool registerTypeIfNotRegistered(const std::string& name, const std::string& typeName,
                                           ToJson toJson, FromJson fromJson) = 0;
  virtual bool registerTypeIfNotRegistered(const std::string& name, const std::type_info& type,
                                           ToJson toJson, FromJson fromJson) = 0;
  // Installs or replaces the pair under `name` and `type`.
  virtual void registerType(const std::string& name, const std::type_info& type, ToJson toJson,
                            FromJson fromJson) = 0;
  virtual void deregisterType(const std::string& name) = 0;
  virtual void deregisterType(const std::type_info& type) = 0;

  // The document names its own type.
  virtual MessagePtr deserialize(JsonPtr&& document) = 0;
  // Calls the deserializing function registered under `name` at the time of the call.
  virtual MessagePtr deserialize(const std::string& name, JsonPtr&& document) = 0;
  virtual Future<MessagePtr> deserialize(const std::string& name, PublisherPtr source) = 0;
  virtual Future<MessagePtr> deserialize(PublisherPtr source) = 0;

  // Writes the document including its type name.
  virtual void serialize(const MessagePtr& message, std::ostream& out) = 0;
  virtual PublisherPtr serialize(const MessagePtr& message) = 0;
  // Writes the message's value only, without its type name.
  virtual void serializeValue(const MessagePtr& message, std::ostream& out) = 0;
  virtual PublisherPtr serializeValue(const MessagePtr& message) = 0;
  // Calls the serializing function registered for the message's type.
  virtual JsonPtr serializeToJsonObject(const MessagePtr& message) = 0;

  virtual std::vector<std::string> getNamesOfType(const std::type_info& type) = 0;
  virtual std::shared_ptr<JsonSerializer> getPtr() = 0;
  // Calls the serializing function registered under `name`.
  virtual JsonPtr serializeToJsonObject(const std::string& name, const MessagePtr& message) = 0;
};

}  // namespace connector::json
