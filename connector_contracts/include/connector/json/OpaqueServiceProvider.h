#pragma once
// connector::json::OpaqueServiceProvider: interface of providers that take JSON documents
// (connector::json::OpaqueMessage). deliver() (from ServiceProviderAPI) refuses other messages;
// an accepted OpaqueMessage hands itself to handle(), which owns it from then on. handle() may be
// called concurrently; its failures belong in the returned future. Owned by std::shared_ptr.
#include <memory>

#include "connector/Address.h"
#include "connector/Context.h"
#include "connector/Future.h"
#include "connector/Message.h"
#include "connector/ServiceProviderAPI.h"
#include "connector/detail/Visibility.h"

namespace connector::json {

class OpaqueMessage;

class CONNECTOR_VISIBLE OpaqueServiceProvider : public ServiceProviderAPI<OpaqueServiceProvider> {
 public:
  // Takes `message` over and answers with a future of the reply; failures belong in the future,
  // not thrown. May be called concurrently.
  virtual Future<std::unique_ptr<Message>> handle(std::unique_ptr<OpaqueMessage>&& message,
                                                  Address&& address,
                                                  std::shared_ptr<Context>&& context) = 0;
};

}  // namespace connector::json
