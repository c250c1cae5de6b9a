// First use of a deferred type: loading the pending services through the real framework and
// handing the message back to the real serializer.
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cppmicroservices/Constants.h>
#include <cppmicroservices/FrameworkEvent.h>
#include <cppmicroservices/FrameworkFactory.h>
#include <foundation/log/severity_mask.h>

#include "DeferredLoaderFixture.h"

namespace connector::json::test {
namespace {

using foundation::log::severity::debug;
using foundation::log::severity::error;
using foundation::log::severity::warning;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string serviceIdText(const cppmicroservices::ServiceRegistrationU& registration) {
  return "service.id=" + registration.GetReference()
                             .GetProperty(cppmicroservices::Constants::SERVICE_ID)
                             .ToString();
}

TEST_F(DeferredLoaderTest, LoadWithoutEntryOnlyWarns) {
  activate();
  Access::load(*loader, "Unknown");
  EXPECT_THAT(log.texts(warning), ElementsAre("Did not find any services to load for Unknown"));
  EXPECT_TRUE(log.texts(debug).empty());
  EXPECT_TRUE(log.texts(error).empty());
}

struct FirstUseCase {
  const char* name;
  std::string componentName;  // empty: the service has none
};

class FirstUse : public DeferredLoaderTest, public ::testing::WithParamInterface<FirstUseCase> {};

TEST_P(FirstUse, ActivatesOnceAndReachesTheRealHandler) {
  activate();
  auto service = makeService({"connector/v1/Greeting"});
  auto registration =
      registerDeferred(service, startTriggers({"Greeting"}), GetParam().componentName);
  const std::string shown =
      GetParam().componentName.empty() ? serviceIdText(registration) : GetParam().componentName;
  log.clear();

  const auto message = deserialize("connector/v1/Greeting", "first");

  EXPECT_EQ(handlerOf(message), "connector/v1/Greeting");
  EXPECT_EQ(textOf(message), "first");
  EXPECT_EQ(service->activations(), 1);
  EXPECT_THAT(log.texts(debug), ElementsAre("Loading " + shown));
  EXPECT_TRUE(Access::pending(*loader).empty());

  EXPECT_EQ(textOf(deserialize("connector/v1/Greeting", "second")), "second");
  EXPECT_EQ(service->activations(), 1) << "the real handler answers from now on";
  EXPECT_THAT(log.texts(debug), ElementsAre("Loading " + shown));
}

INSTANTIATE_TEST_SUITE_P(ComponentNames, FirstUse,
                         ::testing::Values(FirstUseCase{"WithComponentName", "greeting.component"},
                                           FirstUseCase{"WithoutComponentNameShowsServiceId", ""}),
                         [](const ::testing::TestParamInfo<FirstUseCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(DeferredLoaderTest, FirstSerializationActivatesAndReachesTheRealHandler) {
  activate();
  auto service = makeService({"acme/Greeting"});
  cppmicroservices::AnyMap declaration(cppmicroservices::any_map::ORDERED_MAP);
  declaration["acme/Greeting"] = std::string("connector::json::test::TestMessage");
  auto registration = registerDeferred(service, startTriggerList({declaration}), "greeter");

  const std::unique_ptr<connector::Message> message =
      std::make_unique<TestMessage>("nobody", "out");
  const Poco::JSON::Object::Ptr json = serializer->serializeToJsonObject(message);

  ASSERT_FALSE(json.isNull());
  EXPECT_EQ(json->getValue<std::string>("handledBy"), "acme/Greeting");
  EXPECT_EQ(service->activations(), 1);
}

TEST_F(DeferredLoaderTest, ServiceInUseIsNotGotAgain) {
  activate();
  auto service = makeService({});
  auto registration = registerDeferred(service, startTriggers({"A"}), "busy");
  const std::shared_ptr<void> held = context.GetService(registration.GetReference());
  ASSERT_EQ(service->activations(), 1);
  const auto record = Access::pending(*loader).at("A").at(0);

  Access::load(*loader, "A");

  EXPECT_EQ(service->activations(), 1);
  EXPECT_THAT(log.texts(warning), ElementsAre("Service already has a using bundle: busy"));
  EXPECT_TRUE(record->loaded.load());
  EXPECT_TRUE(Access::pending(*loader).empty());
}

TEST_F(DeferredLoaderTest, RecordOfAGoneServiceIsFinishedWithoutGetting) {
  activate();
  auto service = makeService({});
  auto registration = registerDeferred(service, startTriggers({"A"}), "gone");
  // Reported twice, so one record survives the departure with a reference that is no longer
  // valid.
  Access::add(*loader, DeferredReference(registration.GetReference()));
  registration.Unregister();
  const auto record = Access::pending(*loader).at("A").at(0);
  ASSERT_FALSE(record->reference);

  Access::load(*loader, "A");

  EXPECT_EQ(service->activations(), 0);
  EXPECT_THAT(log.texts(warning), ElementsAre("Service already has a using bundle: gone"));
  EXPECT_TRUE(record->loaded.load());
}

// The framework itself contains a failing activation (it reports a framework event and hands
// out nothing), so the loader sees no exception; the load is not retried all the same.
TEST_F(DeferredLoaderTest, FailedActivationIsNotRetried) {
  activate();
  auto service = makeService({}, [] { throw std::runtime_error("activation failed"); });
  auto registration = registerDeferred(service, startTriggers({"A"}), "failing");
  log.clear();

  Access::load(*loader, "A");
  Access::load(*loader, "A");

  EXPECT_EQ(service->activations(), 1);
  EXPECT_THAT(log.texts(debug), ElementsAre("Loading failing"));
  EXPECT_THAT(log.texts(warning), ElementsAre("Did not find any services to load for A"));
}

// Getting the service throws when the loader's own bundle context is no longer valid (its
// bundle stopped): logged as an error, swallowed, and not retried.
TEST_F(DeferredLoaderTest, GettingThatThrowsIsLoggedAndNotRetried) {
  auto stale = std::make_shared<cppmicroservices::Framework>(
      cppmicroservices::FrameworkFactory().NewFramework());
  stale->Start();
  auto staleContext = std::make_shared<TestComponentContext>(stale->GetBundleContext());
  stale->Stop();
  stale->WaitForStop(std::chrono::milliseconds(0));
  loader->Activate(staleContext);
  auto service = makeService({});
  auto registration = registerDeferred(service, startTriggers({"A"}), "unreachable");
  const auto record = Access::pending(*loader).at("A").at(0);

  EXPECT_NO_THROW(Access::load(*loader, "A"));
  Access::load(*loader, "A");

  EXPECT_EQ(service->activations(), 0);
  EXPECT_TRUE(record->loaded.load());
  EXPECT_THAT(log.texts(error),
              ElementsAre("Error while loading: The bundle context is no longer valid"));
  EXPECT_THAT(log.texts(warning), ElementsAre("Did not find any services to load for A"));
}

TEST_F(DeferredLoaderTest, TwoServicesForOneTypeLoadInSetOrder) {
  activate();
  std::vector<std::string> order;
  auto first = makeService({}, [&order] { order.push_back("first"); });
  auto second = makeService({}, [&order] { order.push_back("second"); });
  auto r1 = registerDeferred(first, startTriggers({"A"}), "first");
  auto r2 = registerDeferred(second, startTriggers({"A"}), "second");
  log.clear();
  std::vector<std::string> expected;
  const auto pending = Access::pending(*loader);
  for (const auto& record : pending.at("A")) {
    expected.push_back(record->reference == DeferredReference(r1.GetReference()) ? "first"
                                                                                 : "second");
  }

  Access::load(*loader, "A");

  EXPECT_EQ(order, expected);
  EXPECT_THAT(log.texts(debug), ElementsAre("Loading " + expected[0], "Loading " + expected[1]));
}

TEST_F(DeferredLoaderTest, SharedRecordIsLoadedOnceThroughItsFirstType) {
  activate();
  auto service = makeService({"connector/v1/A"});
  auto registration = registerDeferred(service, startTriggers({"A", "B", "C"}), "multi");
  log.clear();

  EXPECT_EQ(handlerOf(deserialize("connector/v1/A")), "connector/v1/A");
  std::thread other([this] { Access::load(*loader, "B"); });
  other.join();
  Access::load(*loader, "C");

  EXPECT_EQ(service->activations(), 1);
  EXPECT_THAT(log.texts(debug),
              ElementsAre("Loading multi", "Waiting for other thread to load multi",
                          "Reentrant load detected for: multi"));
  EXPECT_TRUE(Access::pending(*loader).empty());
}

// The second thread takes its snapshot while the first is inside the activation, so it must
// wait for the record instead of getting the service again.
TEST_F(DeferredLoaderTest, ConcurrentFirstUsesActivateOnce) {
  activate();
  std::thread second;
  auto service = makeService({"connector/v1/A"}, [&] {
    second = std::thread([this] { EXPECT_EQ(textOf(deserialize("connector/v1/A", "2")), "2"); });
    log.waitFor("Waiting for other thread to load ");
  });
  auto registration = registerDeferred(service, startTriggers({"A"}), "raced");
  log.clear();

  EXPECT_EQ(textOf(deserialize("connector/v1/A", "1")), "1");
  second.join();
  Access::load(*loader, "A");

  EXPECT_EQ(service->activations(), 1);
  EXPECT_THAT(log.texts(debug),
              ElementsAre("Loading raced", "Waiting for other thread to load raced"));
  EXPECT_THAT(log.texts(warning), ElementsAre("Did not find any services to load for A"));
}

struct NestedCase {
  const char* name;
  std::vector<std::string> outerRegisters;
  std::vector<std::string> innerRegisters;
};

class NestedLoad : public DeferredLoaderTest, public ::testing::WithParamInterface<NestedCase> {};

// The outer service's activation uses a type of another deferred service on the same thread.
TEST_P(NestedLoad, InnerAndOuterReachTheirRealHandlers) {
  activate();
  std::string innerHandler;
  auto inner = makeService(GetParam().innerRegisters);
  auto outer = makeService(GetParam().outerRegisters,
                           [&] { innerHandler = handlerOf(deserialize("connector/v1/B")); });
  auto r1 = registerDeferred(outer, startTriggers({"A"}), "outer");
  auto r2 = registerDeferred(inner, startTriggers({"B"}), "inner");
  log.clear();

  EXPECT_EQ(handlerOf(deserialize("connector/v1/A")), "connector/v1/A");

  EXPECT_EQ(innerHandler, "connector/v1/B");
  EXPECT_EQ(outer->activations(), 1);
  EXPECT_EQ(inner->activations(), 1);
  EXPECT_THAT(log.texts(debug), ElementsAre("Loading outer", "Loading inner"));
  EXPECT_TRUE(Access::pending(*loader).empty());
}

INSTANTIATE_TEST_SUITE_P(
    WhoRegisters, NestedLoad,
    ::testing::Values(NestedCase{"EachItsOwn", {"connector/v1/A"}, {"connector/v1/B"}},
                      NestedCase{"InnerRegistersBoth", {}, {"connector/v1/A", "connector/v1/B"}}),
    [](const ::testing::TestParamInfo<NestedCase>& info) { return std::string(info.param.name); });

struct NoHandlerCase {
  const char* name;
  bool leavesFirst;
  std::vector<std::string> registers;
};

class NoRealHandler : public DeferredLoaderTest,
                      public ::testing::WithParamInterface<NoHandlerCase> {};

// Without a real handler the re-dispatch comes back to the placeholder; it must fail, not recurse.
TEST_P(NoRealHandler, ReDispatchFailsNamingTheType) {
  activate();
  auto service = makeService(GetParam().registers);
  auto registration = registerDeferred(service, startTriggers({"A"}), "useless");
  if (GetParam().leavesFirst) {
    registration.Unregister();
  }

  try {
    deserialize("connector/v1/A");
    FAIL() << "expected a failure";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("connector/v1/A"));
    EXPECT_THAT(e.what(), HasSubstr("No handler was registered for connector/v1/A after loading"));
  }
  EXPECT_EQ(service->activations(), GetParam().leavesFirst ? 0 : 1);

  // The guard is per call: the next use fails the same way instead of being refused for good.
  EXPECT_THROW(deserialize("connector/v1/A"), std::runtime_error);
  // And a real handler registered later is reached.
  registerRealHandlers(*serializer, "connector/v1/A");
  EXPECT_EQ(handlerOf(deserialize("connector/v1/A")), "connector/v1/A");
}

INSTANTIATE_TEST_SUITE_P(Causes, NoRealHandler,
                         ::testing::Values(NoHandlerCase{"ServiceLeftBeforeUse", true, {}},
                                           NoHandlerCase{"ActivationRegistersNothing", false, {}},
                                           NoHandlerCase{
                                               "ActivationRegistersOtherNames", false, {"acme/A"}}),
                         [](const ::testing::TestParamInfo<NoHandlerCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(DeferredLoaderTest, SerializePlaceholderWithoutRealHandlerFails) {
  activate();
  cppmicroservices::AnyMap declaration(cppmicroservices::any_map::ORDERED_MAP);
  declaration["A"] = std::string("connector::json::test::TestMessage");
  auto service = makeService({});
  auto registration = registerDeferred(service, startTriggerList({declaration}), "useless");
  const std::unique_ptr<connector::Message> message = std::make_unique<TestMessage>("x", "y");

  EXPECT_THROW(
      {
        try {
          serializer->serializeToJsonObject(message);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "No handler was registered for connector/v1/A after loading");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_EQ(service->activations(), 1);
}

// A failure while the "Loading " record is written must still finish the claimed record, or
// any other thread using the type would wait for it for ever.
TEST_F(DeferredLoaderTest, FailingLogWriteStillFinishesTheRecord) {
  activate();
  auto service = makeService({});
  auto registration = registerDeferred(service, startTriggers({"A"}), "unlucky");
  const auto record = Access::pending(*loader).at("A").at(0);
  log.throwOnPrefix("Loading ");

  EXPECT_THROW(Access::load(*loader, "A"), std::runtime_error);
  log.throwOnPrefix("");

  EXPECT_TRUE(record->loaded.load());
  std::thread other([this] { Access::load(*loader, "A"); });
  other.join();  // returns, because the record is finished
  EXPECT_EQ(service->activations(), 0);
}

}  // namespace
}  // namespace connector::json::test
