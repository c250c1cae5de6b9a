#pragma once
// The loader's reading of a deferred service's start triggers: its service property "qz" read by
// the start-trigger rules (connector/start_triggers/StartTriggers.h), which the host and the
// bundle checker read it by too. Nothing here throws but std::bad_alloc.
#include <string>
#include <utility>
#include <vector>

#include <cppmicroservices/ServiceReference.h>

#include <connector/common/DeferredService.h>
#include <connector/start_triggers/StartTriggers.h>

namespace connector::json {

// A deferred service's message-type declarations, (type as declared, type name) in declaration
// order; duplicates stay.
std::vector<std::pair<std::string, std::string>> getStartTriggerMessageTypes(
    const cppmicroservices::ServiceReference<connector::common::DeferredService>& reference);

namespace detail {

using start_triggers::Declaration;

// Grows `table` at once for a service declaring more names than it has buckets, instead of
// rehashing it many times over; leaves the usual growth to the table otherwise.
template <class Table>
void makeRoom(Table& table, std::size_t adding) {
  if (adding > table.bucket_count()) {
    table.reserve(table.size() + adding);
  }
}

// The registered names `reference` declares, each once (start_triggers::readDeclarations).
std::vector<Declaration> readDeclarations(
    const cppmicroservices::ServiceReference<connector::common::DeferredService>& reference);

}  // namespace detail
}  // namespace connector::json
