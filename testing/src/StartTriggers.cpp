/*
 * Builds the nested property maps from the inside out, moving each map into its parent;
 * startTriggers() wraps every name in an Any and leaves the nesting to startTriggerList().
 */
#include "qz/testing/StartTriggers.h"

#include <utility>

#include <cppmicroservices/AnyMap.h>

namespace qz::testing {

cppmicroservices::Any startTriggerList(std::vector<cppmicroservices::Any> declarations) {
  cppmicroservices::AnyMap startTriggers;
  // Stored as a std::vector<Any>, the type a reader must cast to.
  startTriggers["messageTypes"] = std::move(declarations);
  cppmicroservices::AnyMap embeddedConnector;
  embeddedConnector["startTriggers"] = std::move(startTriggers);
  cppmicroservices::AnyMap qz;
  qz["embeddedConnector"] = std::move(embeddedConnector);
  return qz;
}

cppmicroservices::Any startTriggers(const std::vector<std::string>& messageTypes) {
  return startTriggerList(
      std::vector<cppmicroservices::Any>(messageTypes.begin(), messageTypes.end()));
}

}  // namespace qz::testing
