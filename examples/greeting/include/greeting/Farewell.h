#pragma once
// example::greeting::Farewell: "goodbye, <name>", optionally "until <when>". An ordinary
// connector message, owned as std::unique_ptr<connector::Message>. A plain value; not
// synchronised. deliverTo() answers with a failed future, as Hello does.
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <connector/Address.h>
#include <connector/Context.h>
#include <connector/Future.h>
#include <connector/Message.h>
#include <connector/ServiceProvider.h>
#include <connector/detail/Visibility.h>

namespace example::greeting {

class CONNECTOR_VISIBLE Farewell final : public connector::Message {
 public:
  // Declared in the manifest in the map form, {"greeting/farewell": "example::greeting::Farewell"}:
  // it contains a '/', so it is registered as it stands, together with the C++ type name, which
  // lets the placeholder serialize a Farewell before the bundle is active.
  static constexpr const char* kTypeName = "greeting/farewell";

  Farewell(std::string name, std::string until)
      : name_(std::move(name)), until_(std::move(until)) {}

  const std::string& name() const noexcept { return name_; }
  // Empty when the farewell names no time.
  const std::string& until() const noexcept { return until_; }

  connector::Future<std::unique_ptr<connector::Message>> deliverTo(
      std::shared_ptr<connector::ServiceProvider>, std::unique_ptr<connector::Message>&&,
      connector::Address&&, std::shared_ptr<connector::Context>&&) override {
    return connector::makeFailedFuture<std::unique_ptr<connector::Message>>(std::invalid_argument(
        "example::greeting::Farewell is not addressed to a connector service"));
  }

 private:
  std::string name_;
  std::string until_;
};

}  // namespace example::greeting
