#pragma once
// soak::NumberedMessage: the base of the soak bundles' message types. Each message carries the
// number under which the soak test issued it and a text derived from that number, so that a
// conversion can be traced back to the request that caused it. The concrete types live in the
// soak bundles; the test reaches their data through this base. Never delivered: deliverTo throws
// std::logic_error. Immutable after construction, so it may be read from any thread.
#include <cstdint>
#include <memory>
#include <string>

#include <connector/Message.h>

#include "soak/Export.h"

namespace soak {

class QZ_SOAK_API NumberedMessage : public connector::Message {
 public:
  NumberedMessage(std::uint64_t number, std::string text);
  ~NumberedMessage() override;

  connector::Future<std::unique_ptr<connector::Message>> deliverTo(
      std::shared_ptr<connector::ServiceProvider> provider,
      std::unique_ptr<connector::Message>&& message, connector::Address&& address,
      std::shared_ptr<connector::Context>&& context) override;

  const std::uint64_t number;
  const std::string text;
};

}  // namespace soak
