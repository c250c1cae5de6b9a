#pragma once
// Thrown when an operation needs a state the object is no longer (or not yet) in, e.g. use of
// a bundle context after its bundle stopped.

#include "cppmicroservices/FrameworkConfig.h"

#include <stdexcept>
#include <string>

namespace cppmicroservices {

class US_Framework_EXPORT IllegalStateException final : public std::runtime_error {
 public:
  explicit IllegalStateException(std::string msg);
  IllegalStateException(IllegalStateException const&) = default;
  IllegalStateException& operator=(IllegalStateException const&) = default;
  ~IllegalStateException() override;
};

}  // namespace cppmicroservices
