#pragma once
// Thrown when an operation needs a state the object is no longer (or not yet) in, e.g. use of
// a bundle context after its bundle stopped.

#include <stdexcept>
#include <string>

#include "cppmicroservices/FrameworkConfig.h"

namespace cppmicroservices {

class US_Framework_EXPORT IllegalStateException final : public std::runtime_error {
 public:
  explicit IllegalStateException(std::string msg);
  IllegalStateException(const IllegalStateException&) = default;
  IllegalStateException& operator=(const IllegalStateException&) = default;
  ~IllegalStateException() override;
};

}  // namespace cppmicroservices
