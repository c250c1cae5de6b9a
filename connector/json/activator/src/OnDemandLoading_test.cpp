// First use of a deferred type: loading the pending services through the real framework and
// handing the message back to the real serializer.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <cppmicroservices/Constants.h>
#include <cppmicroservices/FrameworkEvent.h>
#include <cppmicroservices/FrameworkFactory.h>
#include <cppmicroservices/ServiceFactory.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <foundation/log/severity_mask.h>

#include "DeferredLoaderFixture.h"

namespace connector::json {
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
  Access::load(*loader, "connector/v1/Unknown");
  EXPECT_THAT(log.texts(warning),
              ElementsAre("Did not find any services to load for connector/v1/Unknown"));
  EXPECT_TRUE(log.texts(debug).empty());
  EXPECT_TRUE(log.texts(error).empty());
}

struct FirstUseCase {
  const char* name;
  std::string componentName;  // empty: the service has none
};
// Cases print by name in test listings, which would otherwise show their bytes.
void PrintTo(const FirstUseCase& c, std::ostream* os) {
  *os << c.name;
}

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
                         [](const ::testing::TestParamInfo<FirstUseCase>& caseInfo) {
                           return std::string(caseInfo.param.name);
                         });

TEST_F(DeferredLoaderTest, FirstSerializationActivatesAndReachesTheRealHandler) {
  activate();
  auto service = makeService({"acme/Greeting"});
  cppmicroservices::AnyMap declaration(cppmicroservices::any_map::ORDERED_MAP);
  declaration["acme/Greeting"] = std::string("connector::json::TestMessage");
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
  const auto record = Access::pending(*loader).at("connector/v1/A").at(0);

  Access::load(*loader, "connector/v1/A");

  EXPECT_EQ(service->activations(), 1);
  EXPECT_THAT(log.texts(warning), ElementsAre("Service already has a using bundle: busy"));
  EXPECT_TRUE(isFinished(Access::stateOf(*loader, *record)));
  EXPECT_TRUE(Access::pending(*loader).empty());
}

TEST_F(DeferredLoaderTest, RecordOfAGoneServiceIsFinishedWithoutGetting) {
  activate();
  auto service = makeService({});
  auto registration = registerDeferred(service, startTriggers({"A"}), "gone");
  // Reported once more after its departure (the watcher may report the two in either order), so
  // a record survives with a reference that is no longer valid.
  const DeferredReference reference(registration.GetReference());
  registration.Unregister();
  Access::add(*loader, reference);
  const auto record = Access::pending(*loader).at("connector/v1/A").at(0);
  ASSERT_FALSE(record->reference);

  Access::load(*loader, "connector/v1/A");

  EXPECT_EQ(service->activations(), 0);
  EXPECT_THAT(log.texts(warning), ElementsAre("Service already has a using bundle: gone"));
  EXPECT_TRUE(isFinished(Access::stateOf(*loader, *record)));
}

// The framework itself contains a failing activation (it reports a framework event and hands
// out nothing), so the loader sees no exception; the load is not retried all the same.
TEST_F(DeferredLoaderTest, FailedActivationIsNotRetried) {
  activate();
  auto service = makeService({}, [] { throw std::runtime_error("activation failed"); });
  auto registration = registerDeferred(service, startTriggers({"A"}), "failing");
  log.clear();

  Access::load(*loader, "connector/v1/A");
  Access::load(*loader, "connector/v1/A");

  EXPECT_EQ(service->activations(), 1);
  EXPECT_THAT(log.texts(debug), ElementsAre("Loading failing"));
  EXPECT_THAT(log.texts(warning),
              ElementsAre("Did not find any services to load for connector/v1/A"));
}

// A deferred service whose factory hands out nothing.
class EmptyFactory final : public cppmicroservices::ServiceFactory {
 public:
  cppmicroservices::InterfaceMapConstPtr GetService(
      const cppmicroservices::Bundle&, const cppmicroservices::ServiceRegistrationBase&) override {
    ++calls;
    return nullptr;
  }
  void UngetService(const cppmicroservices::Bundle&,
                    const cppmicroservices::ServiceRegistrationBase&,
                    const cppmicroservices::InterfaceMapConstPtr&) override {}
  int calls = 0;
};

struct FailedActivationCase {
  const char* name;
  bool emptyFactory;  // otherwise the activation throws
  bool serialize;     // otherwise the first use deserializes
};
void PrintTo(const FailedActivationCase& c, std::ostream* os) {
  *os << c.name;
}

class FailedActivation : public DeferredLoaderTest,
                         public ::testing::WithParamInterface<FailedActivationCase> {};

// The framework contains the failure and hands out nothing; the loader must say so, and the
// caller must learn that the activation failed rather than that a handler is missing.
TEST_P(FailedActivation, IsReportedAndExplainsTheCallersError) {
  activate();
  cppmicroservices::AnyMap declaration(cppmicroservices::any_map::ORDERED_MAP);
  declaration["A"] = std::string("connector::json::TestMessage");
  cppmicroservices::ServiceRegistrationU registration;
  auto throwing = makeService({"connector/v1/A"}, [] { throw std::runtime_error("no database"); });
  auto empty = std::make_shared<EmptyFactory>();
  if (GetParam().emptyFactory) {
    cppmicroservices::ServiceProperties properties;
    properties["qz"] = startTriggerList({declaration});
    properties["component.name"] = std::string("failing");
    registration = context.RegisterService(
        cppmicroservices::MakeInterfaceMap<connector::common::DeferredService>(
            std::static_pointer_cast<cppmicroservices::ServiceFactory>(empty)),
        properties);
  } else {
    registration = registerDeferred(throwing, startTriggerList({declaration}), "failing");
  }
  log.clear();
  // The time of the failure and its cause go between.
  const std::string expected =
      "Activation of deferred service failing failed at "
      "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z "
      "\\(the framework handed out no service\\), so no handler was registered for "
      "connector/v1/A";
  const auto use = [&] {
    if (GetParam().serialize) {
      const std::unique_ptr<connector::Message> message = std::make_unique<TestMessage>("x", "y");
      serializer->serializeToJsonObject(message);
    } else {
      deserialize("connector/v1/A");
    }
  };

  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt == 0 ? "first use" : "later use");
    try {
      use();
      ADD_FAILURE() << "expected a failure";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), ::testing::MatchesRegex(expected));
    }
  }
  EXPECT_EQ(GetParam().emptyFactory ? empty->calls : throwing->activations(), 1);
  EXPECT_THAT(log.texts(error),
              ElementsAre("Activation of deferred service failing failed: the framework handed "
                          "out no service"));
}

INSTANTIATE_TEST_SUITE_P(
    Causes, FailedActivation,
    ::testing::Values(FailedActivationCase{"ActivationThrows", false, false},
                      FailedActivationCase{"FactoryHandsOutNothing", true, false},
                      FailedActivationCase{"ActivationThrowsOnSerialize", false, true}),
    [](const ::testing::TestParamInfo<FailedActivationCase>& caseInfo) {
      return std::string(caseInfo.param.name);
    });

// Getting the service throws when the loader's own bundle context is no longer valid (its
// bundle stopped): logged as an error, swallowed, and not retried.
TEST_F(DeferredLoaderTest, GettingThatThrowsIsLoggedAndNotRetried) {
  auto stale = std::make_shared<cppmicroservices::Framework>(
      cppmicroservices::FrameworkFactory().NewFramework());
  stale->Start();
  auto staleContext =
      std::make_shared<qz::testing::FakeComponentContext>(stale->GetBundleContext());
  stale->Stop();
  stale->WaitForStop(std::chrono::milliseconds(0));
  loader->Activate(staleContext);
  auto service = makeService({});
  auto registration = registerDeferred(service, startTriggers({"A"}), "unreachable");
  const auto record = Access::pending(*loader).at("connector/v1/A").at(0);

  EXPECT_NO_THROW(Access::load(*loader, "connector/v1/A"));
  Access::load(*loader, "connector/v1/A");

  EXPECT_EQ(service->activations(), 0);
  EXPECT_TRUE(isFinished(Access::stateOf(*loader, *record)));
  EXPECT_THAT(log.texts(error),
              ElementsAre("Error while loading: The bundle context is no longer valid"));
  EXPECT_THAT(log.texts(warning),
              ElementsAre("Did not find any services to load for connector/v1/A"));
}

// Registers a handler for `name` whose messages say `label`, so that a test sees which of
// several services serves a name.
void registerLabelledHandlers(connector::json::JsonSerializer& serializer, const std::string& name,
                              const std::string& label) {
  serializer.registerType(
      name, typeid(TestMessage),
      [label](const std::unique_ptr<connector::Message>&) {
        Poco::JSON::Object::Ptr object = new Poco::JSON::Object;
        object->set("handledBy", label);
        return object;
      },
      [label](Poco::JSON::Object::Ptr object) -> std::unique_ptr<connector::Message> {
        return std::make_unique<TestMessage>(label, object->getValue<std::string>("text"));
      });
}

struct SharedTypeCase {
  const char* name;
  std::vector<int> rankings;  // of the services "s0", "s1", "s2", registered in this order
  std::vector<std::string> order;
};
void PrintTo(const SharedTypeCase& c, std::ostream* os) {
  *os << c.name;
}

class SharedType : public DeferredLoaderTest,
                   public ::testing::WithParamInterface<SharedTypeCase> {};

// Every service pending for a type is loaded within one call, in the reverse of the framework's
// preference, so that the preferred one (highest ranking, then first registered) serves last;
// each replacement of another's handler is reported.
TEST_P(SharedType, LoadedInFrameworkOrderAndThePreferredServes) {
  activate();
  std::vector<std::string> order;
  std::vector<cppmicroservices::ServiceRegistrationU> registrations;
  for (std::size_t i = 0; i < GetParam().rankings.size(); ++i) {
    const std::string label = "s" + std::to_string(i);
    auto service = makeService({}, [this, &order, label] {
      order.push_back(label);
      registerLabelledHandlers(*serializer, "connector/v1/A", label);
    });
    registrations.push_back(registerDeferred(service, startTriggers({"A"}), label,
                                             {{cppmicroservices::Constants::SERVICE_RANKING,
                                               cppmicroservices::Any(GetParam().rankings[i])}}));
  }
  log.clear();

  EXPECT_EQ(handlerOf(deserialize("connector/v1/A")), GetParam().order.back());

  EXPECT_EQ(order, GetParam().order);
  std::vector<std::string> loading;
  std::vector<std::string> takeovers;
  for (std::size_t i = 0; i < order.size(); ++i) {
    loading.push_back("Loading " + order[i]);
    if (i > 0) {
      takeovers.push_back("Deferred service " + order[i] +
                          " took over json message type connector/v1/A from " + order[i - 1]);
    }
  }
  EXPECT_EQ(log.texts(debug), loading);
  EXPECT_EQ(log.texts(warning), takeovers);
}

INSTANTIATE_TEST_SUITE_P(
    Rankings, SharedType,
    ::testing::Values(
        SharedTypeCase{"EqualRankingsFirstRegisteredServes", {0, 0, 0}, {"s2", "s1", "s0"}},
        SharedTypeCase{"HighestRankingServes", {0, 7, 3}, {"s0", "s2", "s1"}},
        SharedTypeCase{"RankingBeforeRegistrationOrder", {5, -1, 5}, {"s1", "s2", "s0"}}),
    [](const ::testing::TestParamInfo<SharedTypeCase>& caseInfo) {
      return std::string(caseInfo.param.name);
    });

TEST_F(DeferredLoaderTest, SharedRecordIsLoadedOnceThroughItsFirstType) {
  activate();
  auto service = makeService({"connector/v1/A"});
  auto registration = registerDeferred(service, startTriggers({"A", "B", "C"}), "multi");
  log.clear();

  EXPECT_EQ(handlerOf(deserialize("connector/v1/A")), "connector/v1/A");
  std::thread other([this] { Access::load(*loader, "connector/v1/B"); });
  other.join();
  Access::load(*loader, "connector/v1/C");

  EXPECT_EQ(service->activations(), 1);
  EXPECT_THAT(log.texts(debug), ElementsAre("Loading multi"));
  EXPECT_THAT(log.texts(warning),
              ElementsAre("Did not find any services to load for connector/v1/B",
                          "Did not find any services to load for connector/v1/C"))
      << "a finished record leaves the lists of every name it was pending under";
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
  Access::load(*loader, "connector/v1/A");

  EXPECT_EQ(service->activations(), 1);
  EXPECT_THAT(log.texts(debug),
              ElementsAre("Loading raced", "Waiting for other thread to load raced"));
  EXPECT_THAT(log.texts(warning),
              ElementsAre("Did not find any services to load for connector/v1/A"));
}

struct NestedCase {
  const char* name;
  std::vector<std::string> outerRegisters;
  std::vector<std::string> innerRegisters;
};
void PrintTo(const NestedCase& c, std::ostream* os) {
  *os << c.name;
}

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
    [](const ::testing::TestParamInfo<NestedCase>& caseInfo) {
      return std::string(caseInfo.param.name);
    });

struct NoHandlerCase {
  const char* name;
  bool leavesFirst;
  std::vector<std::string> registers;
  std::vector<std::string> warnings;  // of the first use
};
void PrintTo(const NoHandlerCase& c, std::ostream* os) {
  *os << c.name;
}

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
  EXPECT_EQ(log.texts(warning), GetParam().warnings);
  log.clear();

  // The guard is per call: the next use fails the same way instead of being refused for good.
  EXPECT_THROW(deserialize("connector/v1/A"), std::runtime_error);
  EXPECT_THAT(log.texts(warning),
              ElementsAre("Did not find any services to load for connector/v1/A"))
      << "a broken declaration is reported once";
  // And a real handler registered later is reached.
  registerRealHandlers(*serializer, "connector/v1/A");
  EXPECT_EQ(handlerOf(deserialize("connector/v1/A")), "connector/v1/A");
}

INSTANTIATE_TEST_SUITE_P(
    Causes, NoRealHandler,
    ::testing::Values(NoHandlerCase{"ServiceLeftBeforeUse",
                                    true,
                                    {},
                                    {"Did not find any services to load for connector/v1/A"}},
                      NoHandlerCase{"ActivationRegistersNothing",
                                    false,
                                    {},
                                    {"Deferred service useless declared json message type "
                                     "connector/v1/A but did not register it"}},
                      NoHandlerCase{"ActivationRegistersOtherNames",
                                    false,
                                    {"acme/A"},
                                    {"Deferred service useless declared json message type "
                                     "connector/v1/A but did not register it"}}),
    [](const ::testing::TestParamInfo<NoHandlerCase>& caseInfo) {
      return std::string(caseInfo.param.name);
    });

// A service activated through one type leaves another declared type to its placeholder: found
// at the first use of that type, reported once, naming the service and the type.
TEST_F(DeferredLoaderTest, DeclaredButNotRegisteredIsReportedOnceWhenFound) {
  activate();
  auto service = makeService({"connector/v1/A"});
  auto registration = registerDeferred(service, startTriggers({"A", "B"}), "half");
  EXPECT_EQ(handlerOf(deserialize("connector/v1/A")), "connector/v1/A");
  log.clear();

  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      deserialize("connector/v1/B");
      ADD_FAILURE() << "expected a failure";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "No handler was registered for connector/v1/B after loading");
    }
  }

  EXPECT_EQ(service->activations(), 1);
  EXPECT_THAT(log.texts(warning),
              ElementsAre("Did not find any services to load for connector/v1/B",
                          "Deferred service half declared json message type connector/v1/B but "
                          "did not register it",
                          "Did not find any services to load for connector/v1/B"));
}

struct ArrivalCase {
  const char* name;
  std::vector<std::string> firstRegisters;  // the service whose activation is under way
  bool latecomerServes;                     // the one arriving meanwhile serves the first use
};
void PrintTo(const ArrivalCase& c, std::ostream* os) {
  *os << c.name;
}

class ArrivalDuringLoad : public DeferredLoaderTest,
                          public ::testing::WithParamInterface<ArrivalCase> {};

// A service arriving for a type while that type is loaded took no part in the load: it must stay
// pending for the type, and serves the call itself when the re-dispatch finds no handler.
TEST_P(ArrivalDuringLoad, LatecomerStaysPendingForTheType) {
  activate();
  auto latecomer = makeService({"connector/v1/A"});
  cppmicroservices::ServiceRegistrationU late;
  auto first = makeService(GetParam().firstRegisters, [&] {
    late = registerDeferred(latecomer, startTriggers({"A"}), "latecomer");
  });
  auto registration = registerDeferred(first, startTriggers({"A"}), "first");

  EXPECT_EQ(handlerOf(deserialize("connector/v1/A")), "connector/v1/A");

  EXPECT_EQ(first->activations(), 1);
  if (GetParam().latecomerServes) {
    EXPECT_EQ(latecomer->activations(), 1);
    EXPECT_TRUE(Access::pending(*loader).empty());
  } else {
    EXPECT_EQ(latecomer->activations(), 0);
    const auto pending = Access::pending(*loader);
    ASSERT_EQ(pending.count("connector/v1/A"), 1u) << "the latecomer was dropped";
    ASSERT_EQ(pending.at("connector/v1/A").size(), 1u);
    EXPECT_EQ(pending.at("connector/v1/A")[0]->reference, DeferredReference(late.GetReference()));
    EXPECT_EQ(Access::stateOf(*loader, *pending.at("connector/v1/A")[0]),
              Access::Record::State::Pending);
    Access::load(*loader, "connector/v1/A");
    EXPECT_EQ(latecomer->activations(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    WhoServes, ArrivalDuringLoad,
    ::testing::Values(ArrivalCase{"FirstServesLatecomerWaits", {"connector/v1/A"}, false},
                      ArrivalCase{"FirstRegistersNothingLatecomerServes", {}, true}),
    [](const ::testing::TestParamInfo<ArrivalCase>& caseInfo) {
      return std::string(caseInfo.param.name);
    });

struct TakeoverCase {
  const char* name;
  bool outsideHandler;  // the type is served by a handler registered directly, not by "holder"
  std::string previous;
};
void PrintTo(const TakeoverCase& c, std::ostream* os) {
  *os << c.name;
}

class Takeover : public DeferredLoaderTest, public ::testing::WithParamInterface<TakeoverCase> {};

// A type already served by a real handler is declared by another service, which then registers
// its own handler for it when it is activated through another type: reported, naming both.
TEST_P(Takeover, ReplacingAServedTypeIsReported) {
  activate();
  auto holder = makeService({"connector/v1/A"});
  cppmicroservices::ServiceRegistrationU held;
  if (GetParam().outsideHandler) {
    registerRealHandlers(*serializer, "connector/v1/A");
  } else {
    held = registerDeferred(holder, startTriggers({"A"}), "holder");
    ASSERT_EQ(handlerOf(deserialize("connector/v1/A")), "connector/v1/A");
  }
  auto newcomer = makeService({"connector/v1/A", "connector/v1/B"});
  auto registration = registerDeferred(newcomer, startTriggers({"B", "A"}), "newcomer");
  log.clear();

  EXPECT_EQ(handlerOf(deserialize("connector/v1/B")), "connector/v1/B");

  EXPECT_EQ(newcomer->activations(), 1);
  EXPECT_THAT(log.texts(warning),
              ElementsAre("Deferred service newcomer took over json message type connector/v1/A "
                          "from " +
                          GetParam().previous));
}

INSTANTIATE_TEST_SUITE_P(Holders, Takeover,
                         ::testing::Values(TakeoverCase{"DeferredService", false, "holder"},
                                           TakeoverCase{
                                               "OutsideHandler", true,
                                               "a handler registered outside deferred loading"}),
                         [](const ::testing::TestParamInfo<TakeoverCase>& caseInfo) {
                           return std::string(caseInfo.param.name);
                         });

// Two activations on two threads, each using the other's type once both have begun: the second
// wait would close a cycle, so that use fails naming both services and the other goes on.
TEST_F(DeferredLoaderTest, ActivationsNeedingEachOtherOnTwoThreadsFailInsteadOfHanging) {
  activate();
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  std::vector<std::string> errors;
  const auto meetThenUse = [&](const std::string& other) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      ++started;
      changed.notify_all();
      changed.wait(lock, [&] { return started == 2; });
    }
    try {
      deserialize(other);
    } catch (const std::runtime_error& e) {
      std::lock_guard<std::mutex> hold(mutex);
      errors.emplace_back(e.what());
    }
  };
  auto left = makeService({"connector/v1/L"}, [&] { meetThenUse("connector/v1/R"); });
  auto right = makeService({"connector/v1/R"}, [&] { meetThenUse("connector/v1/L"); });
  auto r1 = registerDeferred(left, startTriggers({"L"}), "left");
  auto r2 = registerDeferred(right, startTriggers({"R"}), "right");

  std::string leftHandler;
  std::string rightHandler;
  std::thread a([&] { leftHandler = handlerOf(deserialize("connector/v1/L")); });
  std::thread b([&] { rightHandler = handlerOf(deserialize("connector/v1/R")); });
  a.join();
  b.join();

  EXPECT_EQ(leftHandler, "connector/v1/L");
  EXPECT_EQ(rightHandler, "connector/v1/R");
  EXPECT_EQ(left->activations(), 1);
  EXPECT_EQ(right->activations(), 1);
  ASSERT_EQ(errors.size(), 1u) << "exactly one of the two uses closes the cycle";
  EXPECT_THAT(
      errors[0],
      ::testing::AnyOf("Deferred activation cycle: left needs right, which is being activated on "
                       "another thread and waits for left",
                       "Deferred activation cycle: right needs left, which is being activated on "
                       "another thread and waits for right"));
  EXPECT_THAT(log.texts(error), ElementsAre(errors[0]));
  EXPECT_EQ(Access::waitingThreads(*loader), 0u);
}

// The scheduler's view of a thread: 'S' while it sleeps in a blocking wait, 'R' while it runs
// or is ready to.
char threadState(long tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t end = text.rfind(')');
  return end == std::string::npos || end + 2 >= text.size() ? '?' : text[end + 2];
}

// A thread that needs a record another thread is loading sleeps until it is finished, instead of
// spinning: while the activation is held, the waiter is seen asleep.
TEST_F(DeferredLoaderTest, WaiterSleepsUntilTheRecordIsLoaded) {
  activate();
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  auto service = makeService({"connector/v1/A"}, [&] {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return release; });
  });
  auto registration = registerDeferred(service, startTriggers({"A"}), "slow");

  std::thread loading([this] { deserialize("connector/v1/A", "1"); });
  log.waitFor("Loading slow");
  std::atomic<long> waiterTid{0};
  std::string waited;
  std::thread waiter([&] {
    waiterTid.store(::syscall(SYS_gettid));
    waited = textOf(deserialize("connector/v1/A", "2"));
  });
  log.waitFor("Waiting for other thread to load slow");
  while (waiterTid.load() == 0) {
    std::this_thread::yield();
  }
  bool sawAsleep = false;
  for (int sample = 0; sample < 100000 && !sawAsleep; ++sample) {
    sawAsleep = threadState(waiterTid.load()) == 'S';
  }
  {
    std::lock_guard<std::mutex> hold(mutex);
    release = true;
  }
  changed.notify_all();
  loading.join();
  waiter.join();

  EXPECT_TRUE(sawAsleep) << "the waiter never slept";
  EXPECT_EQ(waited, "2");
  EXPECT_EQ(service->activations(), 1);
}

TEST_F(DeferredLoaderTest, SerializePlaceholderWithoutRealHandlerFails) {
  activate();
  cppmicroservices::AnyMap declaration(cppmicroservices::any_map::ORDERED_MAP);
  declaration["A"] = std::string("connector::json::TestMessage");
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
  const auto record = Access::pending(*loader).at("connector/v1/A").at(0);
  log.throwOnPrefix("Loading ");

  EXPECT_THROW(Access::load(*loader, "connector/v1/A"), std::runtime_error);
  log.throwOnPrefix("");

  EXPECT_TRUE(isFinished(Access::stateOf(*loader, *record)));
  std::thread other([this] { Access::load(*loader, "connector/v1/A"); });
  other.join();  // returns, because the record is finished
  EXPECT_EQ(service->activations(), 0);
}

}  // namespace
}  // namespace connector::json
