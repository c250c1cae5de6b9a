#pragma once
// example::greeting::GreetingService: the bundle's one component. It offers nothing but the marker
// interface connector::common::DeferredService, whose only purpose is to tell the JSON bundle's
// deferred loader which message types belong to this bundle (the "qz" start triggers in the
// manifest). The Declarative Services runtime creates it lazily, the first time someone gets the
// service, which the loader does when a greeting message is first converted.
//
// Activate() registers the real handlers of both message types with the JSON serializer,
// replacing the loader's placeholders; Deactivate() withdraws them, because the functions live in
// this library, which may be unloaded once the bundle stops.
//
// Owned by the runtime's component instance through std::shared_ptr; the runtime serialises its
// calls. The constructor throws std::invalid_argument for a missing serializer; the serializer's
// exceptions pass through Activate().
#include <memory>

#include <cppmicroservices/servicecomponent/ComponentContext.hpp>

#include <connector/common/DeferredService.h>
#include <connector/json/JsonSerializer.h>

namespace example::greeting {

class GreetingService final : public connector::common::DeferredService {
 public:
  explicit GreetingService(std::shared_ptr<connector::json::JsonSerializer> serializer);

  void Activate(const std::shared_ptr<cppmicroservices::service::component::ComponentContext>&);
  void Deactivate(const std::shared_ptr<cppmicroservices::service::component::ComponentContext>&);

 private:
  std::shared_ptr<connector::json::JsonSerializer> serializer;
};

}  // namespace example::greeting
