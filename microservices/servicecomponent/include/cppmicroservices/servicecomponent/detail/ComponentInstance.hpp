#pragma once

// The runtime's handle on one component's implementation object.
//
// Made by a bundle's NewInstance_<name>() and destroyed by its DeleteInstance_<name>(); the
// Declarative Services runtime owns it in between and drives it in this order: CreateInstance,
// BindReferences, Activate, ... Deactivate, UnbindReferences; in between, InvokeBindMethod and
// InvokeUnbindMethod follow the changes of dynamic references, one service at a time. The
// runtime never calls one instance from two threads at once. Exceptions of the implementation
// pass through.

#include <memory>
#include <string>

#include "cppmicroservices/ServiceInterface.h"
#include "cppmicroservices/servicecomponent/ComponentContext.hpp"
#include "cppmicroservices/servicecomponent/ServiceComponentExport.h"

namespace cppmicroservices::service::component::detail {

class US_ServiceComponent_EXPORT ComponentInstance {
 public:
  ComponentInstance() noexcept;
  ComponentInstance(const ComponentInstance&) = delete;
  ComponentInstance& operator=(const ComponentInstance&) = delete;
  virtual ~ComponentInstance() noexcept;

  virtual void CreateInstance(const std::shared_ptr<ComponentContext>& ctxt) = 0;
  virtual void BindReferences(const std::shared_ptr<ComponentContext>& ctxt) = 0;
  virtual void UnbindReferences() = 0;
  virtual void Activate() = 0;
  virtual void Deactivate() = 0;
  virtual void Modified() = 0;
  virtual void InvokeUnbindMethod(const std::string& refName, std::shared_ptr<void> service) = 0;
  virtual void InvokeBindMethod(const std::string& refName, std::shared_ptr<void> service) = 0;
  // The implementation object under every provided interface; null without any.
  virtual cppmicroservices::InterfaceMapPtr GetInterfaceMap() = 0;
  virtual bool DoesModifiedMethodExist() = 0;
};

}  // namespace cppmicroservices::service::component::detail
