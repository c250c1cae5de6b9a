#pragma once
// The placeholder pair the deferred loader registers with the JSON serializer for each declared
// name. A call loads the deferred services pending for the name through the loader that serves
// the serializer's placeholders now, then hands the message back to the serializer, which by
// then reaches the real handler that the activation registered.
//
// A placeholder holds its serializer weakly (the serializer stores it, a strong reference would
// keep the serializer alive through its own registry) and the serializer's claims strongly; it
// never keeps a loader alive. It throws std::runtime_error "Deferred loader not available" when
// no loader serves the serializer, and refuses to hand the message back once more when the call
// came back to it on the same thread with nothing left to load (no real handler was registered):
// see JsonSerializationDeferredLoader for the texts. Exceptions of the load and of the serializer
// pass through unchanged.
#include <memory>
#include <string>

#include <connector/json/JsonSerializer.h>

#include "DeferredClaims.h"

namespace connector::json::detail {

struct Placeholders {
  JsonSerializer::ToJson toJson;
  JsonSerializer::FromJson fromJson;

  // The pair for `registeredName` of `serializer`, whose loaders share `claims`.
  static Placeholders make(const std::shared_ptr<JsonSerializer>& serializer,
                           const std::shared_ptr<DeferredClaims>& claims,
                           const std::string& registeredName);
};

}  // namespace connector::json::detail
