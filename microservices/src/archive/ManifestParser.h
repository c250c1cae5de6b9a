#pragma once

// Turns the text of a bundle's manifest.json into bundle headers.
// Objects become case-insensitive AnyMaps, arrays std::vector<Any>, strings std::string (a
// leading '%' is dropped), booleans bool, integers that fit in int int, other numbers double.
// null and integers beyond int are left out, as the framework's headers cannot carry them.
// Stateless and thread-safe. Throws std::runtime_error carrying the JSON parser's message when
// the text is not JSON or its top level is not an object.

#include <string>

#include "cppmicroservices/AnyMap.h"

namespace cppmicroservices::detail {

cppmicroservices::AnyMap ParseManifest(const std::string& text);

}  // namespace cppmicroservices::detail
