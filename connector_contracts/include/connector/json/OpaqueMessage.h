#pragma once
// connector::json::OpaqueMessage: a message that carries a JSON document whose type the connector
// does not know yet, addressed to an OpaqueServiceProvider. The document handle is shared
// (Poco::SharedPtr) with whoever built it; the message itself is owned by std::unique_ptr.
// deliverTo() requires `message` to own this very object and `provider` to be an
// OpaqueServiceProvider; otherwise it answers with a failed future (std::invalid_argument) and
// leaves the message with the caller. Not synchronised: one thread at a time.
#include <memory>
#include <stdexcept>
#include <utility>

#include <Poco/JSON/Object.h>

#include "connector/Address.h"
#include "connector/Context.h"
#include "connector/Future.h"
#include "connector/ServiceMessage.h"
#include "connector/ServiceProvider.h"
#include "connector/detail/Visibility.h"
#include "connector/json/OpaqueServiceProvider.h"

namespace connector::json {

class CONNECTOR_VISIBLE OpaqueMessage : public ServiceMessage<OpaqueServiceProvider> {
 public:
  // A message with no document (a null handle).
  OpaqueMessage() = default;
  explicit OpaqueMessage(Poco::JSON::Object::Ptr document) : document_(std::move(document)) {}

  // The document handle, null when none was given.
  const Poco::JSON::Object::Ptr& document() const noexcept { return document_; }
  // Replaces the handle; the previous document is released if this was its last holder.
  void setDocument(Poco::JSON::Object::Ptr document) { document_ = std::move(document); }

  // Hands itself to `provider`'s handle() (which then owns it) or refuses as stated above.
  Future<std::unique_ptr<Message>> deliverTo(std::shared_ptr<ServiceProvider> provider,
                                             std::unique_ptr<Message>&& message, Address&& address,
                                             std::shared_ptr<Context>&& context) override {
    using Result = std::unique_ptr<Message>;
    auto target = std::dynamic_pointer_cast<OpaqueServiceProvider>(provider);
    if (!target) {
      return makeFailedFuture<Result>(
          std::invalid_argument("OpaqueMessage delivered to a provider that does not take it."));
    }
    if (message.get() != this) {
      return makeFailedFuture<Result>(
          std::invalid_argument("OpaqueMessage delivered without its owning pointer."));
    }
    std::unique_ptr<OpaqueMessage> self(static_cast<OpaqueMessage*>(message.release()));
    return target->handle(std::move(self), std::move(address), std::move(context));
  }

 private:
  Poco::JSON::Object::Ptr document_;
};

}  // namespace connector::json
