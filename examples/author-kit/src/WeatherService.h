#pragma once
// example::weather::WeatherService: the bundle's one component. It offers only the marker
// connector::common::DeferredService, which tells the JSON bundle's deferred loader that the
// manifest's start triggers belong to this bundle; the runtime creates it the first time a
// weather message is converted.
//
// Activate() registers the real handlers of both types, replacing the loader's placeholders;
// Deactivate() withdraws them, since the functions live in this library, which may be unloaded
// once the bundle stops. Owned by the runtime through std::shared_ptr, which serialises its calls.
// The constructor throws std::invalid_argument for a missing serializer.
#include <memory>

#include <cppmicroservices/servicecomponent/ComponentContext.hpp>

#include <connector/common/DeferredService.h>
#include <connector/json/JsonSerializer.h>

namespace example::weather {

class WeatherService final : public connector::common::DeferredService {
 public:
  explicit WeatherService(std::shared_ptr<connector::json::JsonSerializer> serializer);

  void Activate(const std::shared_ptr<cppmicroservices::service::component::ComponentContext>&);
  void Deactivate(const std::shared_ptr<cppmicroservices::service::component::ComponentContext>&);

 private:
  std::shared_ptr<connector::json::JsonSerializer> serializer;
};

}  // namespace example::weather
