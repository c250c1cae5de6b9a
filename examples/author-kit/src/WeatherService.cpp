#include "WeatherService.h"

#include <stdexcept>
#include <typeinfo>
#include <utility>

#include "WeatherJson.h"
#include "weather/Messages.h"

namespace example::weather {

WeatherService::WeatherService(std::shared_ptr<connector::json::JsonSerializer> jsonSerializer)
    : serializer(std::move(jsonSerializer)) {
  if (!serializer) {
    throw std::invalid_argument("WeatherService needs the JSON serializer service");
  }
}

void WeatherService::Activate(
    const std::shared_ptr<cppmicroservices::service::component::ComponentContext>&) {
  // registerType, not registerTypeIfNotRegistered: the loader's placeholders hold the names.
  serializer->registerType(Observation::kTypeName, typeid(Observation), observationToJson,
                           observationFromJson);
  serializer->registerType(Forecast::kTypeName, typeid(Forecast), forecastToJson, forecastFromJson);
}

void WeatherService::Deactivate(
    const std::shared_ptr<cppmicroservices::service::component::ComponentContext>&) {
  serializer->deregisterType(Observation::kTypeName);
  serializer->deregisterType(Forecast::kTypeName);
}

}  // namespace example::weather
