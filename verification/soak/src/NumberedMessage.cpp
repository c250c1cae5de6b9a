#include "soak/NumberedMessage.h"

#include <stdexcept>
#include <utility>

namespace soak {

NumberedMessage::NumberedMessage(std::uint64_t messageNumber, std::string messageText)
    : number(messageNumber), text(std::move(messageText)) {}

// Out of line, so that the class's type_info and vtable live in this library only.
NumberedMessage::~NumberedMessage() = default;

connector::Future<std::unique_ptr<connector::Message>> NumberedMessage::deliverTo(
    std::shared_ptr<connector::ServiceProvider>, std::unique_ptr<connector::Message>&&,
    connector::Address&&, std::shared_ptr<connector::Context>&&) {
  throw std::logic_error("soak messages are converted, never delivered");
}

}  // namespace soak
