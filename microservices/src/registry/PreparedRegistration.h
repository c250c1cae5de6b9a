#pragma once
// A shortcut from the project's Declarative Services runtime into the framework, not part of the
// framework's API (bundle authors never see it): registering a service with properties the caller
// has already put into a case-insensitive AnyMap, which the registry then keeps as they are
// instead of copying them once more. A component's properties may hold deep nested maps (a
// bundle's whole start-trigger table), so every copy saved counts at start-up.
//
// Same contract as BundleContext::RegisterService, the same checks and exceptions in the same
// order: IllegalStateException for an invalid context, std::invalid_argument for a bad
// InterfaceMap, keys differing only in case (possible only when `properties` is not
// case-insensitive) or a service.ranking that is not an int. `properties` is left empty after a
// registration and unspecified after a refusal. Thread-safe as RegisterService is.
//
// A value of `properties` may be a HeaderValue pointing into the registering bundle's own
// headers (which never change and live as long as the bundle's record): the registry then
// refers to that value instead of holding a copy of it, keeps the record alive for as long as
// the properties live, and hands out and matches the value itself, never the HeaderValue, so
// nobody outside the framework can tell. Not for service.ranking, which the registry reads.

#include "cppmicroservices/AnyMap.h"
#include "cppmicroservices/BundleContext.h"
#include "cppmicroservices/FrameworkExport.h"
#include "cppmicroservices/ListenerFunctors.h"
#include "cppmicroservices/ListenerToken.h"
#include "cppmicroservices/ServiceInterface.h"
#include "cppmicroservices/ServiceRegistration.h"

namespace cppmicroservices::detail {

struct HeaderValue {
  const Any* value;
};

// The value a stored property stands for: the header value a HeaderValue points to, else the
// property itself.
inline const Any& StoredValue(const Any& property) {
  const auto* header = any_cast<HeaderValue>(&property);
  return header != nullptr ? *header->value : property;
}

[[nodiscard]] US_Framework_EXPORT ServiceRegistrationU RegisterServiceTakingProperties(
    BundleContext& context, const InterfaceMapConstPtr& service, AnyMap&& properties);

// BundleContext::AddServiceListener taking the listener over instead of copying it (a copy of
// a function object that holds a weak pointer allocates). Same contract and exceptions.
[[nodiscard]] US_Framework_EXPORT ListenerToken AddServiceListenerTaking(BundleContext& context,
                                                                         ServiceListener&& listener,
                                                                         const std::string& filter);

}  // namespace cppmicroservices::detail
