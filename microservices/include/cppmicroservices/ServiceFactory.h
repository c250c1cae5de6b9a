#pragma once
// Produces service objects per using bundle. Register it through
// MakeInterfaceMap<I...>(factory) or BundleContext::RegisterService<I...>(ToFactory(f)).
//
// The framework calls GetService once per bundle (the result is cached until that bundle's
// last use is released) and UngetService when that use ends. Both are called without any
// framework lock held and may call back into the framework. A null, empty or incomplete map
// (missing an interface the service was registered under) gives the caller a null service,
// reported as a FrameworkEvent (FRAMEWORK_ERROR; FRAMEWORK_WARNING for a missing interface); so is
// a std::exception thrown by GetService. Anything else it throws reaches the caller of
// GetService, as on the real framework.

#include "cppmicroservices/ServiceInterface.h"
#include "cppmicroservices/ServiceRegistration.h"

namespace cppmicroservices {

class Bundle;
class ServiceRegistrationBase;

class ServiceFactory {
 public:
  virtual ~ServiceFactory() = default;
  virtual InterfaceMapConstPtr GetService(const Bundle& bundle,
                                          const ServiceRegistrationBase& registration) = 0;
  virtual void UngetService(const Bundle& bundle, const ServiceRegistrationBase& registration,
                            const InterfaceMapConstPtr& service) = 0;
};

}  // namespace cppmicroservices
