#pragma once
// qztest::Greeting: the message type owned by the deferred test bundle. Shared by that bundle and
// the tests so that both sides name the same C++ type. handledBy says which handler made it.
// Not deliverable to any provider: deliverTo answers with a failed future.
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <connector/Future.h>
#include <connector/Message.h>

namespace qztest {

class Greeting final : public connector::Message {
 public:
  explicit Greeting(std::string greetingText, std::string handler = {})
      : text(std::move(greetingText)), handledBy(std::move(handler)) {}

  connector::Future<std::unique_ptr<connector::Message>> deliverTo(
      std::shared_ptr<connector::ServiceProvider>, std::unique_ptr<connector::Message>&&,
      connector::Address&&, std::shared_ptr<connector::Context>&&) override {
    return connector::makeFailedFuture<std::unique_ptr<connector::Message>>(
        std::logic_error("a greeting is not delivered"));
  }

  std::string text;
  std::string handledBy;
};

// The name the deferred bundle registers its real handlers under, and what they put in
// handledBy / the JSON member "by".
inline const std::string kGreetingName = "connector/v1/e2e.Greeting";
inline const std::string kRealHandler = "deferred bundle";
// The interface name of the marker service the deferred component registers while active.
inline const std::string kActiveMarker = "qztest::DeferredGreetingActive";

}  // namespace qztest
