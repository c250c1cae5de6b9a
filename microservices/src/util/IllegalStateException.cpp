/*
 * Passes the message to std::runtime_error, so that what() returns it.
 */
#include "cppmicroservices/IllegalStateException.h"

namespace cppmicroservices {

IllegalStateException::IllegalStateException(std::string msg) : std::runtime_error(msg) {}
IllegalStateException::~IllegalStateException() = default;

}  // namespace cppmicroservices
