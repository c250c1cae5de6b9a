#pragma once
// The start triggers of a deferred service: the JSON message types it declares in its service
// property "qz" -> "embeddedConnector.startTriggers.messageTypes", and the names they are
// registered under.
//
// The list holds plain values (one type each, no type name) and maps (one type per entry: the key
// is the type, the value its type name). Every shape is accepted: anything unexpected, at any
// level, yields no declarations. Nothing here throws but std::bad_alloc.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <cppmicroservices/ServiceReference.h>

#include <connector/common/DeferredService.h>

namespace connector::json {

// A deferred service's message-type declarations, (type as declared, type name) in declaration
// order; duplicates stay.
std::vector<std::pair<std::string, std::string>> getStartTriggerMessageTypes(
    const cppmicroservices::ServiceReference<connector::common::DeferredService>& reference);

namespace detail {

// The name a declared type is registered under: the type itself when it holds a '/' anywhere,
// else "connector/v1/" followed by it.
std::string registeredNameOf(std::string_view declared);

// Grows `table` at once for a service declaring more names than it has buckets, instead of
// rehashing it many times over; leaves the usual growth to the table otherwise.
template <class Table>
void makeRoom(Table& table, std::size_t adding) {
  if (adding > table.bucket_count()) {
    table.reserve(table.size() + adding);
  }
}

// One declared name.
struct Declaration {
  std::string registeredName;
  std::string typeName;  // empty when the declaration gives none
};

// The declarations of `reference`, in order, each registered name once: a later declaration of
// a name already listed only adds its type name when the earlier one had none.
std::vector<Declaration> readDeclarations(
    const cppmicroservices::ServiceReference<connector::common::DeferredService>& reference);

}  // namespace detail
}  // namespace connector::json
