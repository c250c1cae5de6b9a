#pragma once
// For tests: the service property "qz" with which a deferred component declares the message
// types that start it, built as the component runtime passes a component's properties on
// (nested maps, the declarations in a list). Plain values; throws only std::bad_alloc.
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <cppmicroservices/Any.h>
#include <cppmicroservices/AnyMap.h>

namespace qz::testing {

// {"embeddedConnector": {"startTriggers": {"messageTypes": declarations}}}; each declaration
// is a type name, a map of names to type names, or whatever shape a test feeds the loader.
cppmicroservices::Any startTriggerList(std::vector<cppmicroservices::Any> declarations);

// A map holding `entries` in the order given, as a declaration map whose order a test states.
cppmicroservices::AnyMap orderedMap(
    std::initializer_list<std::pair<const std::string, cppmicroservices::Any>> entries);

// The same for plain type names.
cppmicroservices::Any startTriggers(const std::vector<std::string>& messageTypes);

}  // namespace qz::testing
