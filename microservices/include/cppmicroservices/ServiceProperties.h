#pragma once
// Properties passed when registering a service. Keys are looked up case-insensitively by the
// framework; two keys differing only in case are refused at registration.

#include <string>
#include <unordered_map>

#include "cppmicroservices/Any.h"
#include "cppmicroservices/AnyMap.h"

namespace cppmicroservices {
using ServiceProperties = std::unordered_map<std::string, Any>;
}  // namespace cppmicroservices
