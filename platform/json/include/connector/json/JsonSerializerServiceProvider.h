#pragma once
// The provider of the connector service "connector/json/serialize": answers a delivered message
// with an OpaqueMessage holding the message's JSON envelope
//   {"type": "<registered name>", "value": { ... }}
// (see JsonSerializer.h), which the deserialize provider turns back into the message.
//
// Ownership: held by std::shared_ptr (the framework's way with providers); shares the serializer
// it is given. Thread-safety: deliver() keeps nothing between calls and may run on many threads.
// Failures are answered, never thrown: a failed future with std::runtime_error "Service exists but
// is not running." while stopped, std::invalid_argument for an empty message or a type nothing is
// registered for, and whatever the type's serializer throws. The lifecycle hooks do nothing.
#include <memory>

#include <connector/Address.h>
#include <connector/Context.h>
#include <connector/Future.h>
#include <connector/Message.h>
#include <connector/ServiceProvider.h>
#include <connector/detail/Visibility.h>
#include <connector/json/JsonSerializer.h>

namespace connector::json {

class CONNECTOR_VISIBLE JsonSerializerServiceProvider : public connector::ServiceProvider {
 public:
  // A stopped provider converting through `serializer`, which it shares.
  explicit JsonSerializerServiceProvider(std::shared_ptr<JsonSerializer> serializer);
  ~JsonSerializerServiceProvider() override;

  // Answers with an OpaqueMessage of `message`'s envelope, or refuses as stated above.
  Future<std::unique_ptr<Message>> deliver(std::unique_ptr<Message>&& message, Address&& address,
                                           std::shared_ptr<Context>&& context) override;

 private:
  std::shared_ptr<JsonSerializer> serializer;
};

}  // namespace connector::json
