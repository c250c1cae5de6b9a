#include "StartTriggers.h"

namespace connector::json {

std::vector<std::pair<std::string, std::string>> getStartTriggerMessageTypes(
    const cppmicroservices::ServiceReference<connector::common::DeferredService>& reference) {
  return start_triggers::messageTypesOf(reference.GetProperty("qz"));
}

namespace detail {

std::vector<Declaration> readDeclarations(
    const cppmicroservices::ServiceReference<connector::common::DeferredService>& reference) {
  return start_triggers::readDeclarations(reference.GetProperty("qz"));
}

}  // namespace detail
}  // namespace connector::json
