/*
 * Couples a message, held by std::runtime_error, with a type code that handlers read through
 * GetType() to tell failures apart.
 */
#include "cppmicroservices/ServiceException.h"

#include <ostream>

namespace cppmicroservices {

ServiceException::ServiceException(const std::string& msg, const Type& t)
    : std::runtime_error(msg), type(t) {}
ServiceException::ServiceException(const ServiceException& o) = default;
ServiceException& ServiceException::operator=(const ServiceException& o) = default;
ServiceException::~ServiceException() = default;
ServiceException::Type ServiceException::GetType() const {
  return type;
}

}  // namespace cppmicroservices

// Prints the message only; the type code is left out.
std::ostream& operator<<(std::ostream& os, const cppmicroservices::ServiceException& exc) {
  return os << "ServiceException: " << exc.what();
}
