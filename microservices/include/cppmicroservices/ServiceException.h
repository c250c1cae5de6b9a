#pragma once
// A failure of the service layer, with a coarse category.

#include "cppmicroservices/FrameworkConfig.h"

#include <stdexcept>
#include <string>

namespace cppmicroservices {

class US_Framework_EXPORT ServiceException : public std::runtime_error {
 public:
  enum Type {
    UNSPECIFIED = 0,
    UNREGISTERED = 1,
    FACTORY_ERROR = 2,
    FACTORY_EXCEPTION = 3,
    REMOTE = 5,
    FACTORY_RECURSION = 6
  };

  ServiceException(std::string const& msg, Type const& type = UNSPECIFIED);
  ServiceException(ServiceException const& o);
  ServiceException& operator=(ServiceException const& o);
  ~ServiceException() override;

  Type GetType() const;

 private:
  Type type;
};

}  // namespace cppmicroservices

US_Framework_EXPORT std::ostream& operator<<(std::ostream& os,
                                             cppmicroservices::ServiceException const& exc);
