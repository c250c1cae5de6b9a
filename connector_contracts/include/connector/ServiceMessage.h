#pragma once
// connector::ServiceMessage<T>: a message addressed to the service interface T. Accepted by
// ServiceProviderAPI<T>::deliver, which checks the dynamic type against this template (classes
// derived from it pass). Concrete messages implement deliverTo() by handing themselves to T's
// handler. Ownership and thread-safety as for connector::Message.
#include "connector/Message.h"
#include "connector/detail/Visibility.h"

namespace connector {

template <class T>
class CONNECTOR_VISIBLE ServiceMessage : public Message {
 public:
  using Service = T;
};

}  // namespace connector
