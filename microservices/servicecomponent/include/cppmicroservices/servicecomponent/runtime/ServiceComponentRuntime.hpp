#pragma once

// The service the Declarative Services runtime registers for introspection and control of the
// components it manages, for as long as the runtime bundle is active. Look it up with
// BundleContext::GetServiceReference<ServiceComponentRuntime>().
//
// Descriptions come from active bundles only; a description is identified by its bundle's id and
// its name. Every result is a snapshot. An enabled component of an active bundle has exactly one
// configuration; a disabled one has none, and enabling it makes a new one under a new id.
// IsComponentEnabled, EnableComponent, DisableComponent and GetComponentConfigurationDTOs throw
// std::out_of_range for a description the runtime does not know (an unknown name, or a bundle that
// is not active). EnableComponent and DisableComponent return a future that is ready once the
// resulting activations or deactivations are done (this runtime makes them before it returns). Safe
// from any thread.
//
// A configuration's state and references come from one moment. A component whose creation
// failed is never ACTIVE: this runtime takes its service away until its bundle restarts and shows
// it UNSATISFIED_REFERENCE with no unsatisfied reference (CppMicroServices keeps it SATISFIED
// and tries again on the next request).

#include <future>
#include <string>
#include <vector>

#include "cppmicroservices/Bundle.h"
#include "cppmicroservices/servicecomponent/ServiceComponentExport.h"
#include "dto/ComponentConfigurationDTO.hpp"
#include "dto/ComponentDescriptionDTO.hpp"

namespace cppmicroservices::service::component::runtime {

class US_ServiceComponent_EXPORT ServiceComponentRuntime {
 public:
  virtual ~ServiceComponentRuntime() noexcept;

  // The components of the given active bundles; no bundles means all active bundles.
  virtual std::vector<dto::ComponentDescriptionDTO> GetComponentDescriptionDTOs(
      const std::vector<cppmicroservices::Bundle>& bundles = {}) const = 0;

  // The component `name` of `bundle`; an empty description (empty name) when there is none.
  virtual dto::ComponentDescriptionDTO GetComponentDescriptionDTO(
      const cppmicroservices::Bundle& bundle, const std::string& name) const = 0;

  virtual std::vector<dto::ComponentConfigurationDTO> GetComponentConfigurationDTOs(
      const dto::ComponentDescriptionDTO& description) const = 0;

  // Initially the description's defaultEnabled; changed by Enable/DisableComponent and by the
  // components' own ComponentContext.
  virtual bool IsComponentEnabled(const dto::ComponentDescriptionDTO& description) const = 0;

  // No effect when already enabled (disabled).
  virtual std::shared_future<void> EnableComponent(
      const dto::ComponentDescriptionDTO& description) = 0;
  virtual std::shared_future<void> DisableComponent(
      const dto::ComponentDescriptionDTO& description) = 0;
};

}  // namespace cppmicroservices::service::component::runtime
