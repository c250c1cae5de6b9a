#pragma once
// connector::Message: polymorphic base of every message, owned as std::unique_ptr<Message>.
// A message dispatches itself: deliverTo() receives the provider that accepted it and the owning
// pointer of this very message (plus address and context) as rvalue references, so that it may
// take ownership of any of them, and reaches the provider's typed handler. Whatever deliverTo()
// throws reaches the caller of the delivery. Thread-safety is that of the concrete message.
#include <memory>

#include "connector/Future.h"
#include "connector/detail/Visibility.h"

namespace connector {

class Address;
class Context;
class ServiceProvider;

class CONNECTOR_VISIBLE Message {
 public:
  Message() = default;
  virtual ~Message() = default;

  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;

  // Hands this message, whose owning pointer `message` is, to the typed handler of `provider`,
  // and answers with the handler's future. A message that cannot be handled by `provider`
  // answers with a failed future and leaves `message` owning it; whatever it throws reaches the
  // caller of the delivery.
  virtual Future<std::unique_ptr<Message>> deliverTo(std::shared_ptr<ServiceProvider> provider,
                                                     std::unique_ptr<Message>&& message,
                                                     Address&& address,
                                                     std::shared_ptr<Context>&& context) = 0;
};

}  // namespace connector
