/*
 * Keeps the converters of both weather types registered from activation to deactivation, through
 * the registration held in `types`.
 */
#include "WeatherService.h"

#include <typeinfo>
#include <vector>

#include "WeatherJson.h"
#include "weather/Messages.h"

namespace example::weather {

void WeatherService::Activate(
    const std::shared_ptr<cppmicroservices::service::component::ComponentContext>& context) {
  // Keep each row to one type: the converters share their signatures, so a mix-up would still
  // compile.
  types.emplace(
      context->GetBundleContext(),
      std::vector<connector::json::TypeHandlers>{
          {Observation::kTypeName, typeid(Observation), observationToJson, observationFromJson},
          {Forecast::kTypeName, typeid(Forecast), forecastToJson, forecastFromJson}});
}

void WeatherService::Deactivate(
    const std::shared_ptr<cppmicroservices::service::component::ComponentContext>&) {
  types.reset();
}

}  // namespace example::weather
