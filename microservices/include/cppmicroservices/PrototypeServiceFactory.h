#pragma once
// A ServiceFactory whose registrations get the "prototype" service scope. Through
// BundleContext::GetService it behaves like a bundle-scoped factory.

#include "cppmicroservices/ServiceFactory.h"

namespace cppmicroservices {

struct PrototypeServiceFactory : public ServiceFactory {
  InterfaceMapConstPtr GetService(const Bundle& bundle,
                                  const ServiceRegistrationBase& registration) override = 0;
  void UngetService(const Bundle& bundle, const ServiceRegistrationBase& registration,
                    const InterfaceMapConstPtr& service) override = 0;
};

}  // namespace cppmicroservices
