/*
 * Converts a bundle's two message types to and from JSON objects holding a number and a text.
 * Activate hands the conversion functions to the shared serializer under two names, and Deactivate
 * gives up those same names. The functions keep no state here; each call is recorded in the ledger
 * under its message's number.
 */
#include "SoakService.h"

#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>

#include <Poco/JSON/Object.h>

#include "soak/ConversionLedger.h"
#include "soak/NumberedMessage.h"

namespace soak {

namespace {

using connector::json::JsonSerializer;

// One C++ type per registered name, local to this library, so that serializing by message type
// finds this bundle's name and no other bundle's.
struct Ping final : NumberedMessage {
  using NumberedMessage::NumberedMessage;
};
struct Pong final : NumberedMessage {
  using NumberedMessage::NumberedMessage;
};

// Adjacent literals join, so QZ_SOAK_BUNDLE must be a string literal: "alpha" gives
// connector/v1/alpha.ping and soak/alpha/pong.
const std::string kPingName = "connector/v1/" QZ_SOAK_BUNDLE ".ping";
const std::string kPongName = "soak/" QZ_SOAK_BUNDLE "/pong";

JsonSerializer::JsonPtr toJson(const JsonSerializer::MessagePtr& message) {
  // Unchecked cast: register this handler only for types derived from NumberedMessage.
  const auto& numbered = static_cast<const NumberedMessage&>(*message);
  ConversionLedger::record(ConversionLedger::Direction::ToJson, numbered.number);
  JsonSerializer::JsonPtr object(new Poco::JSON::Object);
  object->set("number", numbered.number);
  object->set("text", numbered.text);
  return object;
}

template <class M>
JsonSerializer::MessagePtr fromJson(JsonSerializer::JsonPtr object) {
  // A missing or unconvertible number throws here, before anything is recorded.
  const auto number = object->getValue<std::uint64_t>("number");
  ConversionLedger::record(ConversionLedger::Direction::FromJson, number);
  return std::make_unique<M>(number, object->getValue<std::string>("text"));
}

}  // namespace

SoakService::SoakService(std::shared_ptr<JsonSerializer> jsonSerializer)
    : serializer(std::move(jsonSerializer)) {
  // Tests the member, because the parameter is empty after the move.
  if (!this->serializer) {
    throw std::invalid_argument("SoakService needs the JSON serializer service");
  }
}

void SoakService::Activate(
    const std::shared_ptr<cppmicroservices::service::component::ComponentContext>&) {
  // The placeholders hold these names; registerType replaces them.
  serializer->registerType(kPingName, typeid(Ping), toJson, fromJson<Ping>);
  serializer->registerType(kPongName, typeid(Pong), toJson, fromJson<Pong>);
}

void SoakService::Deactivate(
    const std::shared_ptr<cppmicroservices::service::component::ComponentContext>&) {
  serializer->deregisterType(kPingName);
  serializer->deregisterType(kPongName);
}

}  // namespace soak
