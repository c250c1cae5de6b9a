#pragma once
// A ServiceFactory whose registrations get the "prototype" service scope. Through
// BundleContext::GetService it behaves like a bundle-scoped factory.

#include "cppmicroservices/ServiceFactory.h"

namespace cppmicroservices {

struct PrototypeServiceFactory : public ServiceFactory {
  InterfaceMapConstPtr GetService(Bundle const& bundle,
                                  ServiceRegistrationBase const& registration) override = 0;
  void UngetService(Bundle const& bundle, ServiceRegistrationBase const& registration,
                    InterfaceMapConstPtr const& service) override = 0;
};

}  // namespace cppmicroservices
