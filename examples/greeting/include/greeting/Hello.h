#pragma once
// example::greeting::Hello: "hello, <name>". An ordinary connector message, owned as
// std::unique_ptr<connector::Message> like every other. A plain value; not synchronised.
// deliverTo() answers with a failed future: nothing in this example provides a connector
// service for greetings, they are only converted to and from JSON.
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

class CONNECTOR_VISIBLE Hello final : public connector::Message {
 public:
  // The name the JSON serializer knows the type by. The manifest declares it as the plain start
  // trigger "hello"; a trigger without a '/' is registered under "connector/v1/" + trigger, so
  // the real handlers must use this full name to replace the placeholders.
  static constexpr const char* kTypeName = "connector/v1/hello";

  explicit Hello(std::string name) : name_(std::move(name)) {}

  const std::string& name() const noexcept { return name_; }

  connector::Future<std::unique_ptr<connector::Message>> deliverTo(
      std::shared_ptr<connector::ServiceProvider>, std::unique_ptr<connector::Message>&&,
      connector::Address&&, std::shared_ptr<connector::Context>&&) override {
    return connector::makeFailedFuture<std::unique_ptr<connector::Message>>(
        std::invalid_argument("example::greeting::Hello is not addressed to a connector service"));
  }

 private:
  std::string name_;
};

}  // namespace example::greeting
