#pragma once
// connector::ServiceProviderAPI<T>: base of a provider of the service interface T (T derives from
// ServiceProviderAPI<T>). Its deliver() accepts only connector::ServiceMessage<T> (or derived)
// messages while the provider is running and lets them dispatch themselves to the provider.
//
// Refusals come back as already failed futures, and the caller's `message` still owns the message:
//  - not running: std::runtime_error "Service exists but is not running." (checked first);
//  - wrong type: std::invalid_argument "Incorrect message type. Expected: <ServiceMessage<T>> but
//    found <dynamic type>", both names demangled.
// Thrown instead of answered: std::bad_typeid for an empty message pointer while running,
// std::bad_weak_ptr when the provider is not owned by a std::shared_ptr, and whatever the message's
// deliverTo() throws. deliver() takes no lock and keeps nothing between calls.
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>

#include "connector/Address.h"
#include "connector/Context.h"
#include "connector/Future.h"
#include "connector/Message.h"
#include "connector/ServiceMessage.h"
#include "connector/ServiceProvider.h"
#include "connector/detail/TypeName.h"
#include "connector/detail/Visibility.h"

namespace connector {

template <class T>
class CONNECTOR_VISIBLE ServiceProviderAPI : public ServiceProvider {
 public:
  // Lets a ServiceMessage<T> dispatch itself to this provider while it runs; refuses and throws
  // as stated above.
  Future<std::unique_ptr<Message>> deliver(std::unique_ptr<Message>&& message, Address&& address,
                                           std::shared_ptr<Context>&& context) override;
};

template <class T>
Future<std::unique_ptr<Message>> ServiceProviderAPI<T>::deliver(
    std::unique_ptr<Message>&& message, Address&& address, std::shared_ptr<Context>&& context) {
  using Result = std::unique_ptr<Message>;
  if (!running.load()) {
    return makeFailedFuture<Result>(std::runtime_error("Service exists but is not running."));
  }
  if (dynamic_cast<ServiceMessage<T>*>(message.get()) == nullptr) {
    if (!message) {
      // What typeid of the missing message would throw; a null pointer is the caller's fault.
      throw std::bad_typeid();
    }
    const Message& found = *message;
    return makeFailedFuture<Result>(std::invalid_argument(
        "Incorrect message type. Expected: " + detail::readableTypeName(typeid(ServiceMessage<T>)) +
        " but found " + detail::readableTypeName(typeid(found))));
  }
  std::shared_ptr<ServiceProvider> self = shared_from_this();
  return message->deliverTo(self, std::move(message), std::move(address), std::move(context));
}

}  // namespace connector
