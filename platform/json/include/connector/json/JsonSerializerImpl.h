#pragma once
// connector::json::JsonSerializerImpl: the process's JSON serializer, over Poco JSON. The contract
// of every operation is JsonSerializer's; what this implementation adds to it:
//
// Release. A replaced or deregistered function is released once no serializer call (on any
// serializer) that began before the change is still running; threads that merely ran it before
// and are idle now do not hold it. If there is none, the changing operation releases it itself;
// otherwise the last such call does as it ends, if it is a call into this serializer, not nested
// in any serializer call, whose thread had seen the change (so always for a handler that replaces
// or deregisters itself), and at the latest the next registration change on this serializer or
// the end of the next call into it that is not nested in any serializer call does.
//
// Cost. Registering, replacing and deregistering a name cost on average the same however many
// names are registered; deregistering a type costs as much as the names bound to it.
//
// Concurrency. Dispatch runs side by side on every thread without a lock and without writing
// memory that another thread writes (but for a call that ends by releasing a replaced function,
// as above, and a lookup by message that finds nothing, which looks again under the registration
// lock); registration is exclusive, and getNamesOfType waits for a registration change in
// progress. A process may fork while other threads use the serializer: the child can use it, and
// takes the calls that were running on other threads as ended.
//
// Limits, beyond JsonSerializer's errors. std::runtime_error: dispatches nested deeper than
// kMaxNestedDispatch on one thread (a handler that re-dispatches to itself without end), an
// integer in the JSON text that does not fit in 64 bits (never read as another number).
// std::length_error: a stream longer than kMaxDocumentSize (the stream is cancelled; what it sent
// is let go).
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

  bool registerTypeIfNotRegistered(const std::string& name, const std::string& typeName,
                                   ToJson toJson, FromJson fromJson) override;
  bool registerTypeIfNotRegistered(const std::string& name, const std::type_info& type,
                                   ToJson toJson, FromJson fromJson) override;
  void registerType(const std::string& name, const std::type_info& type, ToJson toJson,
                    FromJson fromJson) override;
  void deregisterType(const std::string& name) override;
  void deregisterType(const std::type_info& type) override;

  MessagePtr deserialize(JsonPtr&& object) override;
  MessagePtr deserialize(const std::string& name, JsonPtr&& object) override;
  // Each stream form takes at most kMaxDocumentSize bytes.
  Future<MessagePtr> deserialize(const std::string& name, PublisherPtr publisher) override;
  Future<MessagePtr> deserialize(PublisherPtr publisher) override;

  void serialize(const MessagePtr& message, std::ostream& out) override;
  // Chunks of at most 4096 bytes, sent on the requesting thread.
  PublisherPtr serialize(const MessagePtr& message) override;
  void serializeValue(const MessagePtr& message, std::ostream& out) override;
  // Chunks as serialize(message) sends them.
  PublisherPtr serializeValue(const MessagePtr& message) override;
  JsonPtr serializeToJsonObject(const MessagePtr& message) override;

  std::vector<std::string> getNamesOfType(const std::type_info& type) override;
  std::shared_ptr<JsonSerializer> getPtr() override;

  JsonPtr serializeToJsonObject(const std::string& name, const MessagePtr& message) override;

 private:
  std::unique_ptr<detail::Registry> registry;
};

}  // namespace connector::json
