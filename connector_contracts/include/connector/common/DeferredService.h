#pragma once
// connector::common::DeferredService: marker interface of services that stay inactive until one
// of the message types that they declare (service property "qz", key
// "embeddedConnector.startTriggers.messageTypes") is first used. It has no operations; only its
// interface identifier "connector::common::DeferredService" matters to the framework.
// Implementations are owned by whoever registers them.
#include "connector/detail/Visibility.h"

namespace connector::common {

class CONNECTOR_VISIBLE DeferredService {
 public:
  virtual ~DeferredService() = default;
};

}  // namespace connector::common
