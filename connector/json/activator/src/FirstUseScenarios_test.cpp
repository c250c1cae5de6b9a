// First uses as real hosts produce them: uses during the service's own activation, a loader
// replaced during a first use, a bundle restarted while its activation is under way, a name
// freed and declared again, a type name learnt late, and the errors a host developer reads.
// Each overlap is forced with gates, so every run takes the same path.
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <cppmicroservices/AnyMap.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <connector/json/JsonSerializerImpl.h>
#include <foundation/cppmicroservices/Framework.h>
#include <foundation/log/severity_mask.h>

#include "DeferredLoaderFixture.h"

namespace connector::json {
namespace {

using foundation::log::severity::error;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// A one-shot signal between two threads.
class Gate {
 public:
  void open() {
    const std::lock_guard<std::mutex> hold(mutex);
    opened = true;
    changed.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return opened; });
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  bool opened = false;
};

// The real serializer behind a front that counts the registration calls it passes on.
class CountingSerializer final : public JsonSerializer,
                                 public std::enable_shared_from_this<JsonSerializer> {
 public:
  explicit CountingSerializer(std::shared_ptr<JsonSerializer> real) : target(std::move(real)) {}

  bool registerTypeIfNotRegistered(const std::string& name, const std::string& typeName,
                                   ToJson toJson, FromJson fromJson) override {
    const bool installed =
        target->registerTypeIfNotRegistered(name, typeName, std::move(toJson), std::move(fromJson));
    const std::lock_guard<std::mutex> hold(mutex);
    calls.push_back(name + (installed ? " installed" : " taken"));
    return installed;
  }
  bool registerTypeIfNotRegistered(const std::string& name, const std::type_info& type,
                                   ToJson toJson, FromJson fromJson) override {
    return target->registerTypeIfNotRegistered(name, type, std::move(toJson), std::move(fromJson));
  }
  void registerType(const std::string& name, const std::type_info& type, ToJson toJson,
                    FromJson fromJson) override {
    target->registerType(name, type, std::move(toJson), std::move(fromJson));
  }
  void deregisterType(const std::string& name) override {
    {
      const std::lock_guard<std::mutex> hold(mutex);
      calls.push_back(name + " deregistered");
    }
    target->deregisterType(name);
  }
  void deregisterType(const std::type_info& type) override { target->deregisterType(type); }
  MessagePtr deserialize(JsonPtr&& document) override {
    return target->deserialize(std::move(document));
  }
  MessagePtr deserialize(const std::string& name, JsonPtr&& document) override {
    return target->deserialize(name, std::move(document));
  }
  Future<MessagePtr> deserialize(const std::string& name, PublisherPtr source) override {
    return target->deserialize(name, std::move(source));
  }
  Future<MessagePtr> deserialize(PublisherPtr source) override {
    return target->deserialize(std::move(source));
  }
  void serialize(const MessagePtr& message, std::ostream& out) override {
    target->serialize(message, out);
  }
  PublisherPtr serialize(const MessagePtr& message) override { return target->serialize(message); }
  void serializeValue(const MessagePtr& message, std::ostream& out) override {
    target->serializeValue(message, out);
  }
  PublisherPtr serializeValue(const MessagePtr& message) override {
    return target->serializeValue(message);
  }
  JsonPtr serializeToJsonObject(const MessagePtr& message) override {
    return target->serializeToJsonObject(message);
  }
  std::vector<std::string> getNamesOfType(const std::type_info& type) override {
    return target->getNamesOfType(type);
  }
  std::shared_ptr<JsonSerializer> getPtr() override { return shared_from_this(); }
  JsonPtr serializeToJsonObject(const std::string& name, const MessagePtr& message) override {
    return target->serializeToJsonObject(name, message);
  }

  std::vector<std::string> registrations() {
    const std::lock_guard<std::mutex> hold(mutex);
    return calls;
  }

 private:
  std::shared_ptr<JsonSerializer> target;
  std::mutex mutex;
  std::vector<std::string> calls;
};

// Runs `use` on a thread of its own; its outcome is the handler that answered or the error.
std::future<std::string> useOnAnotherThread(std::function<std::string()> use) {
  return std::async(std::launch::async, [use = std::move(use)] {
    try {
      return use();
    } catch (const std::exception& e) {
      return std::string("error: ") + e.what();
    }
  });
}

struct ReentrantCase {
  const char* name;
  bool cycle;  // P's activation uses the type of another service, whose activation uses P's
};
void PrintTo(const ReentrantCase& c, std::ostream* os) {
  *os << c.name;
}

class UseDuringItsOwnActivation : public DeferredLoaderTest,
                                  public ::testing::WithParamInterface<ReentrantCase> {};

// A type used on the activating thread before its handler is registered fails there; a use of it
// on another thread at that moment waits for the activation and reaches the handler, instead of
// finding the type's record gone.
TEST_P(UseDuringItsOwnActivation, AnotherThreadWaitsAndReachesTheHandler) {
  activate();
  Gate otherMayUse;
  std::future<std::string> other;
  std::string innerError;
  const auto useTooEarlyThenLetOtherUse = [&](const std::string& name) {
    try {
      deserialize(name);
    } catch (const std::runtime_error& e) {
      innerError = e.what();
    }
    other = useOnAnotherThread([this, name] { return handlerOf(deserialize(name)); });
    log.waitFor("Waiting for other thread to load ");
  };
  std::shared_ptr<TestDeferredService> owner;
  std::shared_ptr<TestDeferredService> partner;
  cppmicroservices::ServiceRegistrationU partnerRegistration;
  if (GetParam().cycle) {
    owner = makeService({"connector/v1/P"}, [this] { deserialize("connector/v1/B"); });
    partner =
        makeService({"connector/v1/B"}, [&] { useTooEarlyThenLetOtherUse("connector/v1/P"); });
    partnerRegistration = registerDeferred(partner, startTriggers({"B"}), "partner");
  } else {
    owner = makeService({"connector/v1/P", "connector/v1/Q"},
                        [&] { useTooEarlyThenLetOtherUse("connector/v1/Q"); });
  }
  auto registration = registerDeferred(
      owner, GetParam().cycle ? startTriggers({"P"}) : startTriggers({"P", "Q"}), "owner");

  EXPECT_EQ(handlerOf(deserialize("connector/v1/P")), "connector/v1/P");

  ASSERT_TRUE(other.valid());
  EXPECT_EQ(other.get(), GetParam().cycle ? "connector/v1/P" : "connector/v1/Q");
  EXPECT_EQ(innerError, std::string("No handler was registered for ") +
                            (GetParam().cycle ? "connector/v1/P" : "connector/v1/Q") +
                            " after loading");
  EXPECT_EQ(owner->activations(), 1);
  if (partner) {
    EXPECT_EQ(partner->activations(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, UseDuringItsOwnActivation,
                         ::testing::Values(ReentrantCase{"OwnOtherType", false},
                                           ReentrantCase{"CycleOnOneThread", true}),
                         [](const ::testing::TestParamInfo<ReentrantCase>& caseInfo) {
                           return std::string(caseInfo.param.name);
                         });

// A loader replaced while a first use is inside the activation: the new loader's use of the type
// waits for that activation instead of activating the service again.
TEST_F(DeferredLoaderTest, LoaderReplacedDuringAFirstUseActivatesOnce) {
  activate();
  Gate inside;
  Gate release;
  auto service = makeService({"connector/v1/A"}, [&] {
    inside.open();
    release.wait();
  });
  auto registration = registerDeferred(service, startTriggers({"A"}), "slow");
  std::future<std::string> first =
      useOnAnotherThread([this] { return handlerOf(deserialize("connector/v1/A")); });
  inside.wait();

  loader->Deactivate(componentContext);
  auto successor = std::make_shared<JsonSerializationDeferredLoader>(serializer);
  successor->Activate(componentContext);
  log.clear();
  std::future<std::string> second =
      useOnAnotherThread([this] { return handlerOf(deserialize("connector/v1/A")); });
  log.waitFor("Waiting for other thread to load slow");
  release.open();

  EXPECT_EQ(first.get(), "connector/v1/A");
  EXPECT_EQ(second.get(), "connector/v1/A");
  EXPECT_EQ(service->activations(), 1);
  successor->Deactivate(componentContext);
}

// A bundle stopped and started while its first use is inside the old incarnation's activation:
// that activation registers its handler over the new incarnation's placeholder, withdraws it and
// fails. The new incarnation's type must stay reachable.
TEST_F(DeferredLoaderTest, RestartDuringAnActivationLeavesTheNewIncarnationReachable) {
  activate();
  Gate inside;
  Gate release;
  auto old = makeService({}, [&] {
    inside.open();
    release.wait();
    registerRealHandlers(*serializer, "connector/v1/A");
    serializer->deregisterType("connector/v1/A");
    throw std::runtime_error("The bundle context is no longer valid");
  });
  auto oldRegistration = registerDeferred(old, startTriggers({"A"}), "incarnation");
  std::future<std::string> first =
      useOnAnotherThread([this] { return handlerOf(deserialize("connector/v1/A")); });
  inside.wait();

  oldRegistration.Unregister();
  auto fresh = makeService({"connector/v1/A"});
  auto freshRegistration = registerDeferred(fresh, startTriggers({"A"}), "incarnation");
  release.open();
  first.get();  // fails or, if it met the new incarnation, succeeds: both are the old's business

  EXPECT_EQ(handlerOf(deserialize("connector/v1/A")), "connector/v1/A");
  EXPECT_EQ(fresh->activations(), 1);
}

// A consumer's own use of a deferred service replaces the placeholder with the real handler; when
// the service's bundle restarts, its handler is withdrawn and its new registration must get the
// placeholder again: every arrival registers every declaration.
TEST_F(DeferredLoaderTest, NameFreedAndDeclaredAgainGetsItsPlaceholderBack) {
  auto counting = std::make_shared<CountingSerializer>(serializer);
  loader = std::make_shared<JsonSerializationDeferredLoader>(counting);
  activate();
  auto first = makeService({"connector/v1/A"});
  auto registration = registerDeferred(first, startTriggers({"A"}), "restarting");
  { const std::shared_ptr<void> used = context.GetService(registration.GetReference()); }
  ASSERT_EQ(first->activations(), 1);

  registration.Unregister();
  serializer->deregisterType("connector/v1/A");  // what the stopping bundle does
  auto second = makeService({"connector/v1/A"});
  auto again = registerDeferred(second, startTriggers({"A"}), "restarting");

  EXPECT_THAT(counting->registrations(),
              ElementsAre("connector/v1/A installed", "connector/v1/A installed"));
  EXPECT_EQ(handlerOf(deserialize("connector/v1/A")), "connector/v1/A");
  EXPECT_EQ(second->activations(), 1);
}

// A typed declaration of a name that an untyped one registered already binds the placeholder to
// the class in the same registration call, with nothing withdrawn in between.
TEST_F(DeferredLoaderTest, TypeNameLearntLateIsBoundWithoutAWindow) {
  auto counting = std::make_shared<CountingSerializer>(serializer);
  loader = std::make_shared<JsonSerializationDeferredLoader>(counting);
  activate();
  auto untyped = registerDeferred(makeService({"connector/v1/A"}), startTriggers({"A"}), "plain");
  cppmicroservices::AnyMap typed(cppmicroservices::any_map::ORDERED_MAP);
  typed["A"] = std::string("connector::json::TestMessage");
  auto typedService = makeService({"connector/v1/A"});
  auto typedRegistration = registerDeferred(typedService, startTriggerList({typed}), "typed");

  EXPECT_THAT(counting->registrations(),
              ElementsAre("connector/v1/A installed", "connector/v1/A taken"))
      << "nothing withdrawn";
  const std::unique_ptr<connector::Message> message = std::make_unique<TestMessage>("x", "y");
  const Poco::JSON::Object::Ptr json = serializer->serializeToJsonObject(message);
  EXPECT_EQ(json->getValue<std::string>("handledBy"), "connector/v1/A");
  EXPECT_EQ(typedService->activations(), 1);
}

// After a failed activation, every type of the service tells its callers that the activation
// failed, and when, instead of that a handler is missing.
TEST_F(DeferredLoaderTest, FailedActivationIsWhatEveryTypeOfTheServiceReports) {
  activate();
  auto failing = makeService({}, [] { throw std::runtime_error("no database"); });
  auto registration = registerDeferred(failing, startTriggers({"A", "B"}), "failing");
  const std::string expected =
      "Activation of deferred service failing failed at [-0-9]+T[:0-9]+\\.[0-9]{3}Z \\(.+\\), so "
      "no handler was registered for connector/v1/";
  for (const char* name : {"connector/v1/A", "connector/v1/B"}) {
    SCOPED_TRACE(name);
    try {
      deserialize(name);
      ADD_FAILURE() << "expected a failure";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), MatchesRegex(expected + (name + 13)));
    }
  }
  EXPECT_EQ(failing->activations(), 1);
}

// A host that never set the process-wide framework gets no deferred loading; the loader says why
// on its channel before failing, as the real runtime reports nothing.
TEST_F(DeferredLoaderTest, ActivationWithoutAProcessFrameworkNamesTheMissingCall) {
  foundation::cppmicroservices::clearFramework();
  const std::string expected =
      "No process-wide framework is set, so deferred loading is off: the host must call "
      "foundation::cppmicroservices::setFramework before the JSON bundle starts";
  try {
    activate();
    ADD_FAILURE() << "expected a failure";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(e.what(), expected);
  }
  EXPECT_THAT(log.texts(error), ElementsAre(expected));
  foundation::cppmicroservices::setFramework(framework);
}

}  // namespace
}  // namespace connector::json
