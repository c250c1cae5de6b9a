#pragma once
// DeferredServiceInfo: what the host can tell about one service registered under
// connector::common::DeferredService: its bundle, its "component.name", the message types that
// its "qz" start triggers declare, and whether it is still inactive.
//
// "Active" means the service's code has run: its bundle's library has been loaded into the
// process (the Declarative Services runtime loads a component's library only when it first
// creates the component) or a bundle holds the service right now. The framework has no public
// query for the state of a component, and this holds for the project's framework and for the
// real one alike.
//
// Plain values; the functions read the framework's registry and throw only what the framework
// throws for a context that is no longer valid.
#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/ServiceReference.h>

#include <connector/common/DeferredService.h>

#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace connector::host {

struct DeclaredType {
  std::string messageType;  // as declared
  std::string typeName;     // empty for a plain declaration
  // The name under which the deferred loader registers its placeholders.
  std::string registeredName() const;
};

struct DeferredServiceInfo {
  long serviceId = 0;
  std::string bundle;
  std::string componentName;
  std::vector<DeclaredType> declaredTypes;
  bool active = false;

  static DeferredServiceInfo of(
      const cppmicroservices::ServiceReference<connector::common::DeferredService>& reference);
  // Every deferred service registered now, in the order of their service ids.
  static std::vector<DeferredServiceInfo> all(cppmicroservices::BundleContext context);
};

// Writes the table that `list` shows.
void printDeferredServices(const std::vector<DeferredServiceInfo>& services, std::ostream& out);

}  // namespace connector::host
