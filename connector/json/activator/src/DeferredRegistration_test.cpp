// Arrivals and departures of deferred services: pending records and placeholder registrations.
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <cppmicroservices/AnyMap.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <foundation/log/severity_mask.h>

#include "DeferredLoaderFixture.h"

namespace connector::json {
namespace {

using foundation::log::severity::debug;
using foundation::log::severity::warning;

struct NameCase {
  const char* name;
  std::string declared;
  std::string registered;
};
// Cases print by name in test listings, which would otherwise show their bytes.
void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.name;
}

class RegisteredNames : public DeferredLoaderTest,
                        public ::testing::WithParamInterface<NameCase> {};

TEST_P(RegisteredNames, PrefixOnlyWithoutSlash) {
  const NameCase& c = GetParam();
  activate();
  cppmicroservices::AnyMap declaration(cppmicroservices::any_map::ORDERED_MAP);
  declaration[c.declared] = std::string("acme::Greeting");
  auto registration = registerDeferred(makeService({}), startTriggerList({declaration}), "greeter");

  EXPECT_EQ(log.texts(debug), std::vector<std::string>{"Deferred json message type " +
                                                       c.registered + " (acme::Greeting)"});
  const auto pending = Access::pending(*loader);
  ASSERT_EQ(pending.count(c.registered), 1u) << "the table is keyed by the registered name";
  EXPECT_EQ(pending.at(c.registered).size(), 1u);
  EXPECT_TRUE(isRegistered(c.registered));
  if (c.registered != "connector/v1/" + c.declared) {
    EXPECT_FALSE(isRegistered("connector/v1/" + c.declared));
  }
}

INSTANTIATE_TEST_SUITE_P(Names, RegisteredNames,
                         ::testing::Values(NameCase{"Plain", "Greeting", "connector/v1/Greeting"},
                                           NameCase{"SlashInside", "acme/Greeting",
                                                    "acme/Greeting"},
                                           NameCase{"SlashLast", "Greeting/", "Greeting/"},
                                           NameCase{"SlashFirst", "/Greeting", "/Greeting"},
                                           NameCase{"Empty", "", "connector/v1/"}),
                         [](const ::testing::TestParamInfo<NameCase>& caseInfo) {
                           return std::string(caseInfo.param.name);
                         });

TEST_F(DeferredLoaderTest, ThreeTypesShareOneRecord) {
  activate();
  auto registration = registerDeferred(makeService({}), startTriggers({"A", "B", "C"}), "abc");

  const auto pending = Access::pending(*loader);
  ASSERT_EQ(pending.size(), 3u);
  const std::shared_ptr<Access::Record> record = pending.at("connector/v1/A").at(0);
  EXPECT_EQ(pending.at("connector/v1/B"), std::vector<std::shared_ptr<Access::Record>>{record});
  EXPECT_EQ(pending.at("connector/v1/C"), std::vector<std::shared_ptr<Access::Record>>{record});
  EXPECT_EQ(record->reference, DeferredReference(registration.GetReference()));
  EXPECT_EQ(Access::stateOf(*loader, *record), Access::Record::State::Pending);
  EXPECT_EQ(log.texts(debug),
            (std::vector<std::string>{"Deferred json message type connector/v1/A ()",
                                      "Deferred json message type connector/v1/B ()",
                                      "Deferred json message type connector/v1/C ()"}));
  for (const char* name : {"connector/v1/A", "connector/v1/B", "connector/v1/C"}) {
    EXPECT_TRUE(isRegistered(name)) << name;
  }
}

TEST_F(DeferredLoaderTest, TypeDeclaredTwiceByOneServiceHoldsOneRecord) {
  activate();
  auto registration = registerDeferred(makeService({}), startTriggers({"A", "A"}), "twice");
  EXPECT_EQ(Access::pending(*loader).at("connector/v1/A").size(), 1u);
  EXPECT_EQ(log.texts(debug).size(), 1u) << "each name is registered once per service";
}

TEST_F(DeferredLoaderTest, TwoServicesForOneTypeBothPendingAndBothRegistrationsLogged) {
  activate();
  auto first = registerDeferred(makeService({}), startTriggers({"A"}), "first");
  auto second = registerDeferred(makeService({}), startTriggers({"A"}), "second");

  const auto records = Access::pending(*loader).at("connector/v1/A");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_NE(records[0], records[1]);
  EXPECT_EQ(log.texts(debug).size(), 2u);
}

TEST_F(DeferredLoaderTest, DepartureDropsRecordsButKeepsPlaceholders) {
  activate();
  auto staying = registerDeferred(makeService({}), startTriggers({"A"}), "staying");
  auto leaving = registerDeferred(makeService({}), startTriggers({"A", "B"}), "leaving");

  leaving.Unregister();

  const auto pending = Access::pending(*loader);
  EXPECT_EQ(pending.count("connector/v1/B"), 0u) << "an emptied set leaves the table";
  ASSERT_EQ(pending.count("connector/v1/A"), 1u);
  ASSERT_EQ(pending.at("connector/v1/A").size(), 1u);
  EXPECT_EQ(pending.at("connector/v1/A")[0]->reference, DeferredReference(staying.GetReference()));
  EXPECT_TRUE(isRegistered("connector/v1/B"));
}

// A registration's declarations are read at its arrival; its departure drops it from every name
// it arrived with, whatever its property says by then.
TEST_F(DeferredLoaderTest, DepartureDropsTheRecordUnderTheNamesItArrivedWith) {
  activate();
  auto registration = registerDeferred(makeService({}), startTriggers({"A", "B"}), "changing");
  cppmicroservices::ServiceProperties changed;
  changed["qz"] = startTriggers({"B", "C"});
  changed["component.name"] = std::string("changing");
  registration.SetProperties(changed);
  EXPECT_EQ(Access::pending(*loader).size(), 2u) << "a property change is not an arrival";

  registration.Unregister();

  EXPECT_TRUE(Access::pending(*loader).empty());
}

TEST_F(DeferredLoaderTest, ServiceReportedTwiceIsPendingOnceAndLeavesAtItsDeparture) {
  activate();
  auto registration = registerDeferred(makeService({}), startTriggers({"A"}), "twice");
  Access::add(*loader, DeferredReference(registration.GetReference()));
  ASSERT_EQ(Access::pending(*loader).at("connector/v1/A").size(), 1u);

  registration.Unregister();

  EXPECT_TRUE(Access::pending(*loader).empty());
}

TEST_F(DeferredLoaderTest, ServiceWithoutDeclarationsLeavesNothing) {
  activate();
  auto registration = registerDeferred(makeService({}), cppmicroservices::Any(), "nothing");
  EXPECT_TRUE(Access::pending(*loader).empty());
  EXPECT_TRUE(log.texts(debug).empty());
  registration.Unregister();
  EXPECT_TRUE(Access::pending(*loader).empty());
}

TEST_F(DeferredLoaderTest, NameTakenAlreadyStillRecordsThePendingService) {
  registerRealHandlers(*serializer, "connector/v1/A");
  activate();
  auto registration = registerDeferred(makeService({}), startTriggers({"A"}), "late");

  EXPECT_EQ(Access::pending(*loader).at("connector/v1/A").size(), 1u);
  EXPECT_EQ(handlerOf(deserialize("connector/v1/A")), "connector/v1/A")
      << "the real handler was not replaced by a placeholder";
}

struct DeclarationOrderCase {
  const char* name;
  bool typedFirst;
};
void PrintTo(const DeclarationOrderCase& c, std::ostream* os) {
  *os << c.name;
}

class DeclarationOrder : public DeferredLoaderTest,
                         public ::testing::WithParamInterface<DeclarationOrderCase> {};

// One name declared twice, once with its class and once without: a message of the class can be
// serialized before any activation whichever declaration arrived first.
TEST_P(DeclarationOrder, SerializeByClassWorksEitherWay) {
  activate();
  cppmicroservices::AnyMap typed(cppmicroservices::any_map::ORDERED_MAP);
  typed["acme/Msg"] = std::string("connector::json::TestMessage");
  auto plainService = makeService({"acme/Msg"});
  auto typedService = makeService({"acme/Msg"});
  std::vector<cppmicroservices::ServiceRegistrationU> registrations;
  const auto registerPlain = [&] {
    registrations.push_back(registerDeferred(plainService, startTriggers({"acme/Msg"}), "plain"));
  };
  const auto registerTyped = [&] {
    registrations.push_back(registerDeferred(typedService, startTriggerList({typed}), "typed"));
  };
  if (GetParam().typedFirst) {
    registerTyped();
    registerPlain();
  } else {
    registerPlain();
    registerTyped();
  }
  EXPECT_EQ(plainService->activations() + typedService->activations(), 0);

  const std::unique_ptr<connector::Message> message = std::make_unique<TestMessage>("x", "out");
  const Poco::JSON::Object::Ptr json = serializer->serializeToJsonObject(message);

  ASSERT_FALSE(json.isNull());
  EXPECT_EQ(json->getValue<std::string>("handledBy"), "acme/Msg");
  EXPECT_EQ(plainService->activations(), 1);
  EXPECT_EQ(typedService->activations(), 1);
  EXPECT_EQ(handlerOf(deserialize("acme/Msg")), "acme/Msg");
}

INSTANTIATE_TEST_SUITE_P(Orders, DeclarationOrder,
                         ::testing::Values(DeclarationOrderCase{"TypedFirst", true},
                                           DeclarationOrderCase{"PlainFirst", false}),
                         [](const ::testing::TestParamInfo<DeclarationOrderCase>& caseInfo) {
                           return std::string(caseInfo.param.name);
                         });

struct SpellingCase {
  const char* name;
  const char* first;   // the spelling that arrives first
  const char* second;  // the other spelling of the same registered name
};
void PrintTo(const SpellingCase& c, std::ostream* os) {
  *os << c.name;
}

class TwoSpellings : public DeferredLoaderTest,
                     public ::testing::WithParamInterface<SpellingCase> {};

// "A" and "connector/v1/A" are two spellings of one registered name: its first use loads the
// services of both, the preferred (registered first) last, so that its handler stays.
TEST_P(TwoSpellings, FirstUseLoadsTheServicesOfBoth) {
  activate();
  auto first = makeService({"connector/v1/A"});
  auto second = makeService({"connector/v1/A"});
  auto firstRegistration = registerDeferred(first, startTriggers({GetParam().first}), "first");
  auto secondRegistration = registerDeferred(second, startTriggers({GetParam().second}), "second");

  EXPECT_EQ(handlerOf(deserialize("connector/v1/A")), "connector/v1/A");

  EXPECT_EQ(first->activations(), 1);
  EXPECT_EQ(second->activations(), 1);
  EXPECT_TRUE(Access::pending(*loader).empty());
  EXPECT_THAT(log.texts(warning),
              ::testing::ElementsAre("Deferred service first took over json message type "
                                     "connector/v1/A from second"));
}

INSTANTIATE_TEST_SUITE_P(Spellings, TwoSpellings,
                         ::testing::Values(SpellingCase{"UnprefixedFirst", "A", "connector/v1/A"},
                                           SpellingCase{"PrefixedFirst", "connector/v1/A", "A"}),
                         [](const ::testing::TestParamInfo<SpellingCase>& caseInfo) {
                           return std::string(caseInfo.param.name);
                         });

}  // namespace
}  // namespace connector::json
