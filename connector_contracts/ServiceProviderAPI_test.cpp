#include "connector/ServiceProviderAPI.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>

#include <Poco/JSON/Object.h>
#include <gtest/gtest.h>

#include "connector/Promise.h"
#include "connector/json/OpaqueMessage.h"
#include "connector/json/OpaqueServiceProvider.h"

namespace connector {
namespace {

using connector::Address;
using connector::Context;
using connector::Future;
using connector::Message;
using connector::ServiceProvider;
using Reply = std::unique_ptr<Message>;

class Greeter;
class Other;

// A message for Greeter: dispatches itself to Greeter::handle, as a connector message does.
class GreetMessage : public connector::ServiceMessage<Greeter> {
 public:
  explicit GreetMessage(std::string greetedName) : name(std::move(greetedName)) {}
  Future<Reply> deliverTo(std::shared_ptr<ServiceProvider> provider, Reply&& message,
                          Address&& address, std::shared_ptr<Context>&& context) override;
  std::string name;
};

class LoudGreetMessage final : public GreetMessage {
 public:
  using GreetMessage::GreetMessage;
};

class OtherMessage final : public connector::ServiceMessage<Other> {
 public:
  Future<Reply> deliverTo(std::shared_ptr<ServiceProvider>, Reply&&, Address&&,
                          std::shared_ptr<Context>&&) override {
    ADD_FAILURE() << "a foreign message must not dispatch";
    return connector::makeFailedFuture<Reply>(std::logic_error("unreachable"));
  }
};

class PlainMessage final : public Message {
 public:
  Future<Reply> deliverTo(std::shared_ptr<ServiceProvider>, Reply&&, Address&&,
                          std::shared_ptr<Context>&&) override {
    ADD_FAILURE() << "a foreign message must not dispatch";
    return connector::makeFailedFuture<Reply>(std::logic_error("unreachable"));
  }
};

class Greeter : public connector::ServiceProviderAPI<Greeter> {
 public:
  virtual Future<Reply> handle(std::unique_ptr<GreetMessage>&& message, Address&& address,
                               std::shared_ptr<Context>&& context) = 0;
};

// Takes everything it is handed and answers with a greeting.
class RecordingGreeter final : public Greeter {
 public:
  Future<Reply> handle(std::unique_ptr<GreetMessage>&& message, Address&& address,
                       std::shared_ptr<Context>&& context) override {
    if (failWith) {
      throw std::runtime_error(failWith);
    }
    received = std::move(message);
    receivedAddress = std::move(address);
    receivedContext = std::move(context);
    connector::Promise<Reply> promise;
    promise.setValue(std::make_unique<GreetMessage>("hello " + received->name));
    return promise.getFuture();
  }

  const char* failWith = nullptr;
  std::unique_ptr<GreetMessage> received;
  Address receivedAddress;
  std::shared_ptr<Context> receivedContext;
};

// Answers every greeting at once; safe to call from several threads. Deliveries run on the
// caller's thread, so each thread's own count tells whether its delivery reached the handler.
class CountingGreeter final : public Greeter {
 public:
  Future<Reply> handle(std::unique_ptr<GreetMessage>&&, Address&&,
                       std::shared_ptr<Context>&&) override {
    ++handledOnThisThread();
    connector::Promise<Reply> promise;
    promise.setValue(nullptr);
    return promise.getFuture();
  }
  static int& handledOnThisThread() {
    thread_local int handled = 0;
    return handled;
  }
};

Future<Reply> GreetMessage::deliverTo(std::shared_ptr<ServiceProvider> provider, Reply&& message,
                                      Address&& address, std::shared_ptr<Context>&& context) {
  EXPECT_EQ(message.get(), this);
  auto greeter = std::dynamic_pointer_cast<Greeter>(provider);
  std::unique_ptr<GreetMessage> self(static_cast<GreetMessage*>(message.release()));
  return greeter->handle(std::move(self), std::move(address), std::move(context));
}

// The exception inside an already failed future, with its dynamic type intact.
template <class E>
std::string failureText(Future<Reply>& future) {
  EXPECT_TRUE(future.isReady());
  try {
    future.get();
  } catch (const E& e) {
    EXPECT_EQ(typeid(e), typeid(E));
    return e.what();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "unexpected " << typeid(e).name() << ": " << e.what();
  }
  ADD_FAILURE() << "future did not fail";
  return {};
}

constexpr const char* kNotRunning = "Service exists but is not running.";
constexpr const char* kExpectedGreeter =
    "Incorrect message type. Expected: connector::ServiceMessage<connector::(anonymous "
    "namespace)::Greeter> but "
    "found ";

class TypedDispatch : public ::testing::Test {
 protected:
  std::shared_ptr<RecordingGreeter> greeter = std::make_shared<RecordingGreeter>();
  std::shared_ptr<Context> context = std::make_shared<Context>("c-1");

  Future<Reply> deliver(Reply& message) {
    return greeter->deliver(std::move(message), Address("greet"), std::move(context));
  }
};

TEST_F(TypedDispatch, RefusesWithFailedFutureAndLeavesEverythingWithTheCaller) {
  struct Case {
    const char* what;
    bool running;
    std::function<Reply()> make;
    bool invalidArgument;  // else std::runtime_error
    std::string text;
  };
  const Case cases[] = {
      {"stopped, right type", false, [] { return std::make_unique<GreetMessage>("a"); }, false,
       kNotRunning},
      {"stopped, wrong type comes second", false, [] { return std::make_unique<OtherMessage>(); },
       false, kNotRunning},
      {"stopped, empty message", false, [] { return Reply(); }, false, kNotRunning},
      {"running, other service's message", true, [] { return std::make_unique<OtherMessage>(); },
       true, std::string(kExpectedGreeter) + "connector::(anonymous namespace)::OtherMessage"},
      {"running, not a service message", true, [] { return std::make_unique<PlainMessage>(); },
       true, std::string(kExpectedGreeter) + "connector::(anonymous namespace)::PlainMessage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.running) {
      greeter->start();
    } else {
      greeter->stop();
    }
    Reply message = c.make();
    Message* const original = message.get();
    context = std::make_shared<Context>("c-1");
    Future<Reply> future = deliver(message);
    EXPECT_TRUE(future.isValid());
    EXPECT_EQ(c.invalidArgument ? failureText<std::invalid_argument>(future)
                                : failureText<std::runtime_error>(future),
              c.text);
    EXPECT_EQ(message.get(), original);
    EXPECT_NE(context, nullptr) << "the context must stay with the caller";
    EXPECT_EQ(greeter->received, nullptr);
  }
}

TEST_F(TypedDispatch, AcceptsServiceMessageAndDerivedTypesAndHandsOverOwnership) {
  greeter->start();
  for (bool loud : {false, true}) {
    SCOPED_TRACE(loud ? "derived message" : "service message");
    Reply message =
        loud ? std::make_unique<LoudGreetMessage>("bo") : std::make_unique<GreetMessage>("bo");
    Message* const original = message.get();
    context = std::make_shared<Context>("c-2");
    Context* const originalContext = context.get();
    Future<Reply> future = deliver(message);
    EXPECT_EQ(message, nullptr) << "deliverTo took the message";
    EXPECT_EQ(context, nullptr) << "deliverTo took the context";
    ASSERT_NE(greeter->received, nullptr);
    EXPECT_EQ(greeter->received.get(), original);
    EXPECT_EQ(greeter->receivedAddress.serviceName(), "greet");
    EXPECT_EQ(greeter->receivedContext.get(), originalContext);
    Reply reply = future.get();
    ASSERT_NE(dynamic_cast<GreetMessage*>(reply.get()), nullptr);
    EXPECT_EQ(static_cast<GreetMessage&>(*reply).name, "hello bo");
    greeter->received.reset();
  }
}

TEST_F(TypedDispatch, ThrowsInsteadOfAnsweringForCallerFaults) {
  greeter->start();
  Reply empty;
  EXPECT_THROW(deliver(empty), std::bad_typeid);

  RecordingGreeter unowned;  // not held by any shared_ptr
  unowned.start();
  Reply message = std::make_unique<GreetMessage>("x");
  EXPECT_THROW(unowned.deliver(std::move(message), Address(), nullptr), std::bad_weak_ptr);
  EXPECT_NE(message, nullptr);

  greeter->failWith = "handler failed";
  message = std::make_unique<GreetMessage>("y");
  try {
    deliver(message);
    ADD_FAILURE() << "expected the handler's exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "handler failed");
  }
}

TEST_F(TypedDispatch, ConcurrentDeliveriesSeeEitherStateOfTheRunningFlag) {
  // Providers get started and stopped while other threads deliver; each delivery must see one
  // consistent answer, never a torn one: taken, handled and answered, or refused and left with
  // the caller.
  constexpr int kPerThread = 500;
  auto quiet = std::make_shared<CountingGreeter>();
  auto sender = [&] {
    for (int i = 0; i < kPerThread; ++i) {
      Reply message = std::make_unique<GreetMessage>("t");
      const int handledBefore = CountingGreeter::handledOnThisThread();
      Future<Reply> future = quiet->deliver(std::move(message), Address(), nullptr);
      const bool handled = CountingGreeter::handledOnThisThread() != handledBefore;
      const bool taken = message == nullptr;
      ASSERT_EQ(handled, taken) << "delivery " << i;
      if (taken) {
        EXPECT_NO_THROW(future.get());
      } else {
        EXPECT_EQ(failureText<std::runtime_error>(future), kNotRunning);
      }
    }
  };
  std::thread a(sender);
  std::thread b(sender);
  for (int i = 0; i < kPerThread; ++i) {
    quiet->start();
    quiet->stop();
  }
  a.join();
  b.join();
}

// The JSON deserialize provider's interface, with the real opaque message.
class RecordingOpaqueProvider final : public connector::json::OpaqueServiceProvider {
 public:
  Future<Reply> handle(std::unique_ptr<connector::json::OpaqueMessage>&& message, Address&&,
                       std::shared_ptr<Context>&&) override {
    received = std::move(message);
    return connector::makeFailedFuture<Reply>(std::runtime_error("handled"));
  }
  std::unique_ptr<connector::json::OpaqueMessage> received;
};

TEST(OpaqueDispatch, OpaqueMessageReachesHandleAndForeignMessagesAreNamed) {
  auto provider = std::make_shared<RecordingOpaqueProvider>();
  provider->start();

  Poco::JSON::Object::Ptr document = new Poco::JSON::Object;
  document->set("kind", "greeting");
  Reply opaque = std::make_unique<connector::json::OpaqueMessage>(document);
  Future<Reply> handled = provider->deliver(std::move(opaque), Address(), nullptr);
  EXPECT_EQ(opaque, nullptr);
  ASSERT_NE(provider->received, nullptr);
  EXPECT_EQ(provider->received->document()->getValue<std::string>("kind"), "greeting");
  EXPECT_EQ(failureText<std::runtime_error>(handled), "handled");

  Reply foreign = std::make_unique<GreetMessage>("z");
  Future<Reply> refused = provider->deliver(std::move(foreign), Address(), nullptr);
  EXPECT_EQ(failureText<std::invalid_argument>(refused),
            "Incorrect message type. Expected: "
            "connector::ServiceMessage<connector::json::OpaqueServiceProvider> but found "
            "connector::(anonymous namespace)::GreetMessage");
  EXPECT_NE(foreign, nullptr);
}

TEST(OpaqueDispatch, OpaqueMessageRefusesAProviderOfAnotherInterface) {
  auto greeter = std::make_shared<RecordingGreeter>();
  Reply message = std::make_unique<connector::json::OpaqueMessage>();
  Message* const original = message.get();
  Future<Reply> refused = message->deliverTo(greeter, std::move(message), Address(), nullptr);
  EXPECT_EQ(failureText<std::invalid_argument>(refused),
            "OpaqueMessage delivered to a provider that does not take it.");
  EXPECT_EQ(message.get(), original);
}

}  // namespace
}  // namespace connector
