#pragma once
// connector::ServiceProvider: a connector service's provider, as the framework sees it. The
// framework owns providers through std::shared_ptr (deliveries hand shared_from_this() to the
// message), starts and stops them through the Lifecycle base and delivers every message through
// deliver(), whatever its type. deliver() may be called from any thread, also concurrently; it
// answers with a future, which carries the provider's refusals, and throws only for faults of the
// caller (see the derived class).
#include <memory>

#include "connector/Address.h"
#include "connector/Context.h"
#include "connector/Future.h"
#include "connector/Message.h"
#include "connector/common/Lifecycle.h"
#include "connector/detail/Visibility.h"

namespace connector {

class CONNECTOR_VISIBLE ServiceProvider : public common::Lifecycle,
                                          public std::enable_shared_from_this<ServiceProvider> {
 public:
  ~ServiceProvider() override = default;

  // Delivers `message` to this provider. The future carries the answer or the provider's
  // refusal (the caller's `message` then still owns the message); thrown are only the caller's
  // faults. Any thread, also concurrently.
  virtual Future<std::unique_ptr<Message>> deliver(std::unique_ptr<Message>&& message,
                                                   Address&& address,
                                                   std::shared_ptr<Context>&& context) = 0;
};

}  // namespace connector
