/*
 * Builds the property value from the innermost map outwards, moving each finished level into the
 * next; startTriggers() only turns its names into a list and leaves the nesting to
 * startTriggerList().
 */
#include "qz/testing/StartTriggers.h"

#include <utility>

namespace qz::testing {

cppmicroservices::Any startTriggerList(std::vector<cppmicroservices::Any> declarations) {
  cppmicroservices::AnyMap startTriggers;
  startTriggers["messageTypes"] = std::move(declarations);
  cppmicroservices::AnyMap embeddedConnector;
  embeddedConnector["startTriggers"] = std::move(startTriggers);
  cppmicroservices::AnyMap qz;
  qz["embeddedConnector"] = std::move(embeddedConnector);
  return qz;
}

cppmicroservices::AnyMap orderedMap(
    std::initializer_list<std::pair<const std::string, cppmicroservices::Any>> entries) {
  cppmicroservices::AnyMap map(cppmicroservices::any_map::ORDERED_MAP);
  for (const auto& entry : entries) {
    map.insert(entry);
  }
  return map;
}

cppmicroservices::Any startTriggers(const std::vector<std::string>& messageTypes) {
  // The range constructor wraps each name in an Any holding a std::string, so {"a", "b"} becomes a
  // list of two texts.
  return startTriggerList(
      std::vector<cppmicroservices::Any>(messageTypes.begin(), messageTypes.end()));
}

}  // namespace qz::testing
