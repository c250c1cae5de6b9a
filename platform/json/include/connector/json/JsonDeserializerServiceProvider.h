#pragma once
// The provider of the connector service "connector/json/deserialize": its handle() turns an
// OpaqueMessage holding a JSON envelope {"type": "<registered name>", "value": { ... }} (see
// JsonSerializer.h) into the message that the envelope describes. Deliveries reach handle()
// through the typed dispatch of its base, which refuses them while the provider is stopped or
// when they are not OpaqueMessages.
//
// Ownership: held by std::shared_ptr; shares the serializer it is given. Thread-safety: handle()
// keeps nothing between calls and may run on many threads. Failures are answered, never thrown:
// a failed future with std::invalid_argument for a missing message or JSON object, a bad envelope
// or an unknown name, and whatever the type's deserializer throws. The lifecycle hooks do nothing.
#include <memory>

#include <connector/Address.h>
#include <connector/Context.h>
#include <connector/Future.h>
#include <connector/Message.h>
#include <connector/detail/Visibility.h>
#include <connector/json/JsonSerializer.h>
#include <connector/json/OpaqueMessage.h>
#include <connector/json/OpaqueServiceProvider.h>

namespace connector::json {

class CONNECTOR_VISIBLE JsonDeserializerServiceProvider : public OpaqueServiceProvider {
 public:
  // A stopped provider converting through `serializer`, which it shares.
  explicit JsonDeserializerServiceProvider(std::shared_ptr<JsonSerializer> serializer);
  ~JsonDeserializerServiceProvider() override;

  // Answers with the message that the envelope of `message` describes, or fails as stated above.
  Future<std::unique_ptr<Message>> handle(std::unique_ptr<OpaqueMessage>&& message,
                                          Address&& address,
                                          std::shared_ptr<Context>&& context) override;

 private:
  std::shared_ptr<JsonSerializer> serializer;
};

}  // namespace connector::json
