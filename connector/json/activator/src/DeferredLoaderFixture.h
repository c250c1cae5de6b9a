#pragma once
// Shared parts of the deferred loader tests: a real framework published through the host
// accessor, the real JSON serializer, a component context that hands out the framework's bundle
// context, deferred test services that "activate" by registering real handlers, and a Boost.Log
// sink that captures the loader's records.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <cppmicroservices/Any.h>
#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/Framework.h>
#include <cppmicroservices/ServiceFactory.h>
#include <cppmicroservices/ServiceProperties.h>
#include <cppmicroservices/ServiceReference.h>
#include <cppmicroservices/ServiceRegistration.h>
#include <gtest/gtest.h>

#include <connector/Message.h>
#include <connector/common/DeferredService.h>
#include <connector/json/JsonSerializer.h>
#include <qz/testing/CapturingSink.h>
#include <qz/testing/FakeComponentContext.h>
#include <qz/testing/StartTriggers.h>

#include "JsonSerializationDeferredLoader.h"

namespace connector::json::detail {

// The tests' look into the loader.
struct DeferredLoaderTestAccess {
  using Reference = cppmicroservices::ServiceReference<connector::common::DeferredService>;
  using Record = ActivationRecord;
  // Per registered name, the records not known to be finished.
  using Pending = std::map<std::string, std::vector<std::shared_ptr<Record>>>;

  static Pending pending(JsonSerializationDeferredLoader& loader) {
    const std::lock_guard<std::mutex> hold(loader.mutex);
    return Pending(loader.pending.begin(), loader.pending.end());
  }
  static void load(JsonSerializationDeferredLoader& loader, const std::string& name) {
    loader.load(name);
  }
  static std::size_t waitingThreads(JsonSerializationDeferredLoader& loader) {
    return loader.claims->waitingThreads();
  }
  static void add(JsonSerializationDeferredLoader& loader, const Reference& reference) {
    loader.addDeferredService(reference);
  }
  static Record::State stateOf(JsonSerializationDeferredLoader& loader, const Record& record) {
    return loader.claims->finishedState(record).state;
  }
};

}  // namespace connector::json::detail

namespace connector::json {

using Access = connector::json::detail::DeferredLoaderTestAccess;
using DeferredReference = cppmicroservices::ServiceReference<connector::common::DeferredService>;

// A message produced by a test handler; says which registered name handled it.
class TestMessage final : public connector::Message {
 public:
  TestMessage(std::string handler, std::string messageText)
      : handledBy(std::move(handler)), text(std::move(messageText)) {}
  connector::Future<std::unique_ptr<connector::Message>> deliverTo(
      std::shared_ptr<connector::ServiceProvider>, std::unique_ptr<connector::Message>&&,
      connector::Address&&, std::shared_ptr<connector::Context>&&) override;

  std::string handledBy;
  std::string text;
};

Poco::JSON::Object::Ptr jsonWithText(const std::string& text);
std::string textOf(const std::unique_ptr<connector::Message>& message);
std::string handlerOf(const std::unique_ptr<connector::Message>& message);

inline bool isFinished(Access::Record::State state) {
  return state != Access::Record::State::Pending && state != Access::Record::State::Claimed;
}

// Registers the real handler pair for `name`: from-JSON makes a TestMessage handled by `name`,
// to-JSON writes {"handledBy": name, "text": ...}.
void registerRealHandlers(connector::json::JsonSerializer& serializer, const std::string& name);

// One captured record of the loader's channel.
struct LogRecord {
  std::uint32_t severity;
  std::string text;
  int indent;
  std::thread::id thread;
};

// Captures the records of channel "connector::json::deferred" while it lives and enables every
// severity the loader uses. Optionally throws from the sink for records starting with a prefix.
class LogCapture final {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogRecord> records() const;
  // Texts of the records of one severity, in order.
  std::vector<std::string> texts(std::uint32_t severity) const;
  void clear();
  // Blocks until a record whose text starts with `prefix` was captured (no time limit: a
  // missing record is a hang that ctest's timeout reports).
  void waitFor(const std::string& prefix) const;
  void throwOnPrefix(std::string prefix);

 private:
  std::uint32_t previousMask;
  qz::testing::CapturingSink sink;
};

// A deferred service as a service factory: every GetService is one activation; it runs the
// activation hook and then registers real handlers for its names.
class TestDeferredService final : public cppmicroservices::ServiceFactory {
 public:
  TestDeferredService(std::shared_ptr<connector::json::JsonSerializer> serializer,
                      std::vector<std::string> handlerNames, std::function<void()> onActivate = {});

  cppmicroservices::InterfaceMapConstPtr GetService(
      const cppmicroservices::Bundle& bundle,
      const cppmicroservices::ServiceRegistrationBase& registration) override;
  void UngetService(const cppmicroservices::Bundle& bundle,
                    const cppmicroservices::ServiceRegistrationBase& registration,
                    const cppmicroservices::InterfaceMapConstPtr& service) override;

  int activations() const { return activationCount.load(); }

 private:
  std::shared_ptr<connector::json::JsonSerializer> serializer;
  std::vector<std::string> handlerNames;
  std::function<void()> onActivate;
  std::atomic<int> activationCount{0};
};

using qz::testing::startTriggerList;
using qz::testing::startTriggers;

// A started framework published as the process-wide one, the real serializer and a loader that
// is not activated yet. Tests register deferred services through `context`.
class DeferredLoaderTest : public ::testing::Test {
 protected:
  DeferredLoaderTest();
  ~DeferredLoaderTest() override;

  void activate();
  // Registers a deferred service whose property "qz" is `qz` and, unless empty, whose
  // "component.name" is `componentName`.
  cppmicroservices::ServiceRegistrationU registerDeferred(
      const std::shared_ptr<TestDeferredService>& service, const cppmicroservices::Any& qz,
      const std::string& componentName = "", cppmicroservices::ServiceProperties extra = {});
  std::shared_ptr<TestDeferredService> makeService(std::vector<std::string> handlerNames,
                                                   std::function<void()> onActivate = {});
  // Whether `name` is taken in the serializer (asked through a registration that fails).
  bool isRegistered(const std::string& name);
  std::unique_ptr<connector::Message> deserialize(const std::string& name,
                                                  const std::string& text = "hello");

  std::shared_ptr<cppmicroservices::Framework> framework;
  cppmicroservices::BundleContext context;
  std::shared_ptr<connector::json::JsonSerializer> serializer;
  std::shared_ptr<qz::testing::FakeComponentContext> componentContext;
  LogCapture log;
  std::shared_ptr<connector::json::JsonSerializationDeferredLoader> loader;
};

}  // namespace connector::json
