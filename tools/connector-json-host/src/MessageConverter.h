#pragma once
// MessageConverter: the work of `convert` for one message at a time. Deserializes the JSON
// object through the JSON serializer service, then writes to `out` what it became (its type
// name, its C++ class and a short summary of its members) and the JSON it serializes back to.
// A deferred component that the message activated is named on `out` just before, so the
// moment of activation shows; one whose creation the message tried and failed is reported on
// `problems`. A message that fails is reported on `problems` with its label and the reason;
// nothing of it reaches `out`, unless its serialized text failed part way: that text is written
// as it is made, so its "back" line then ends where it failed.
//
// Holds the serializer for its lifetime and uses `components`, which must outlive it; destroy
// it before the framework stops. One thread.
// convert() throws only std::bad_alloc: every failure of the message is reported instead.
#include <cstddef>
#include <memory>
#include <ostream>

#include <connector/json/JsonSerializer.h>

#include "DeferredComponents.h"
#include "MessageReader.h"

namespace connector::host {

class MessageConverter final {
 public:
  MessageConverter(DeferredComponents& components,
                   std::shared_ptr<connector::json::JsonSerializer> serializer, std::ostream& out,
                   std::ostream& problems);

  // True when the message converted both ways. Takes the message's object: the serializer may
  // keep or change it.
  bool convert(InputMessage message);

  std::size_t converted() const noexcept { return convertedCount; }
  std::size_t failed() const noexcept { return failedCount; }

 private:
  bool convertObject(InputMessage& message);
  void reportActivations(const InputMessage& message);

  DeferredComponents& components;
  std::shared_ptr<connector::json::JsonSerializer> serializer;
  std::ostream& out;
  std::ostream& problems;
  std::size_t convertedCount = 0;
  std::size_t failedCount = 0;
};

}  // namespace connector::host
