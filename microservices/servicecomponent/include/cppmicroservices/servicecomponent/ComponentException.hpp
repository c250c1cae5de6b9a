#pragma once

// Thrown by the Declarative Services runtime when a component cannot be provided, e.g. when a
// component context is built while one of its mandatory references has no service any more.
// Its destructor lives in usServiceComponent so that the type is one type across libraries.

#include <stdexcept>
#include <string>

#include "cppmicroservices/servicecomponent/ServiceComponentExport.h"

namespace cppmicroservices::service::component {

class US_ServiceComponent_EXPORT ComponentException : public std::runtime_error {
 public:
  explicit ComponentException(const std::string& message) : std::runtime_error(message) {}
  ComponentException(const ComponentException&) = default;
  ComponentException& operator=(const ComponentException&) = default;
  ~ComponentException() noexcept override;
};

}  // namespace cppmicroservices::service::component
