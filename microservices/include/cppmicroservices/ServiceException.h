/*
 * Pairs a std::runtime_error message with a Type, so a handler for the standard base still gets
 * the text while one for this class can branch on GetType().
 */
#pragma once
// A failure of the service layer, with a coarse category.

#include <stdexcept>
#include <string>

#include "cppmicroservices/FrameworkConfig.h"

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

  // With the default category, a throw that gives only a message, like MakeInterfaceMap's for a
  // null factory, reports UNSPECIFIED.
  ServiceException(const std::string& msg, const Type& type = UNSPECIFIED);
  ServiceException(const ServiceException& o);
  ServiceException& operator=(const ServiceException& o);
  ~ServiceException() override;

  Type GetType() const;

 private:
  Type type;
};

}  // namespace cppmicroservices

US_Framework_EXPORT std::ostream& operator<<(std::ostream& os,
                                             const cppmicroservices::ServiceException& exc);
