#pragma once
// example::greeting::GreetingService: the bundle's one component. It offers nothing but the marker
// interface connector::common::DeferredService, whose only purpose is to tell the JSON bundle's
// deferred loader which message types belong to this bundle (the "qz" start triggers in the
// manifest). The Declarative Services runtime creates it lazily, the first time someone gets the
// service, which the loader does when a greeting message is first converted.
//
// It asks the runtime for no reference to the JSON serializer: only the loader activates it, and
// the loader exists only while the serializer does, so a reference would buy nothing but a
// framework listener per deferred component, which every service event of the process pays for.
// Activate() makes a connector::json::TypeRegistration from the component context's bundle
// context, which registers the real handlers of both message types with the serializer (replacing
// the loader's placeholders) and keeps them registered with the next serializer should this one
// go; Deactivate() drops it, which withdraws them, because the functions live in this library,
// which may be unloaded once the bundle stops.
//
// Owned by the runtime's component instance through std::shared_ptr; the runtime serialises its
// calls. The serializer's and the framework's exceptions pass through Activate().
#include <memory>
#include <optional>

#include <cppmicroservices/servicecomponent/ComponentContext.hpp>

#include <connector/common/DeferredService.h>
#include <connector/json/TypeRegistration.h>

namespace example::greeting {

class GreetingService final : public connector::common::DeferredService {
 public:
  void Activate(const std::shared_ptr<cppmicroservices::service::component::ComponentContext>&);
  void Deactivate(const std::shared_ptr<cppmicroservices::service::component::ComponentContext>&);

 private:
  std::optional<connector::json::TypeRegistration> types;
};

}  // namespace example::greeting
