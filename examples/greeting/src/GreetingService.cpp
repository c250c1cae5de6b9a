#include "GreetingService.h"

#include <stdexcept>
#include <typeinfo>
#include <utility>

#include "GreetingJson.h"
#include "greeting/Farewell.h"
#include "greeting/Hello.h"

namespace example::greeting {

GreetingService::GreetingService(std::shared_ptr<connector::json::JsonSerializer> jsonSerializer)
    : serializer(std::move(jsonSerializer)) {
  if (!this->serializer) {
    throw std::invalid_argument("GreetingService needs the JSON serializer service");
  }
}

void GreetingService::Activate(
    const std::shared_ptr<cppmicroservices::service::component::ComponentContext>&) {
  // registerType, not registerTypeIfNotRegistered: the names are taken already, by the
  // placeholders that brought us here, and they must be replaced.
  serializer->registerType(Hello::kTypeName, typeid(Hello), helloToJson, helloFromJson);
  serializer->registerType(Farewell::kTypeName, typeid(Farewell), farewellToJson, farewellFromJson);
}

void GreetingService::Deactivate(
    const std::shared_ptr<cppmicroservices::service::component::ComponentContext>&) {
  serializer->deregisterType(Hello::kTypeName);
  serializer->deregisterType(Farewell::kTypeName);
}

}  // namespace example::greeting
