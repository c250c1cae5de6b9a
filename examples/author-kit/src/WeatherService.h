#pragma once
// example::weather::WeatherService: the bundle's one component. It offers only the marker
// connector::common::DeferredService, which tells the JSON bundle's deferred loader that the
// manifest's start triggers belong to this bundle; the runtime creates it the first time a
// weather message is converted.
//
// It asks the runtime for no reference to the JSON serializer (each such reference costs the
// framework a listener at every service event of the host): Activate() keeps both types
// registered with whichever serializer there is through a connector::json::TypeRegistration,
// replacing the loader's placeholders; Deactivate() drops it, which withdraws them, since the
// functions live in this library, which may be unloaded once the bundle stops. Owned by the
// runtime through std::shared_ptr, which serialises its calls.
#include <memory>
#include <optional>

#include <cppmicroservices/servicecomponent/ComponentContext.hpp>

#include <connector/common/DeferredService.h>
#include <connector/json/TypeRegistration.h>

namespace example::weather {

class WeatherService final : public connector::common::DeferredService {
 public:
  void Activate(const std::shared_ptr<cppmicroservices::service::component::ComponentContext>&);
  void Deactivate(const std::shared_ptr<cppmicroservices::service::component::ComponentContext>&);

 private:
  std::optional<connector::json::TypeRegistration> types;
};

}  // namespace example::weather
