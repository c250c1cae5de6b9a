// Activation, deactivation and destruction of the deferred loader.
#include <cstddef>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <connector/json/JsonSerializerImpl.h>
#include <foundation/cppmicroservices/Framework.h>
#include <foundation/log/severity_mask.h>

#include "DeferredLoaderFixture.h"

namespace connector::json {
namespace {

using foundation::log::severity::debug;
using foundation::log::severity::trace_enter;
using foundation::log::severity::trace_exit;
using ::testing::ElementsAre;

const std::string kActivate =
    "void connector::json::JsonSerializationDeferredLoader::Activate(const "
    "std::shared_ptr<cppmicroservices::service::component::ComponentContext>&)";
const std::string kDeactivate =
    "void connector::json::JsonSerializationDeferredLoader::Deactivate(const "
    "std::shared_ptr<cppmicroservices::service::component::ComponentContext>&)";
const std::string kDestructor =
    "virtual connector::json::JsonSerializationDeferredLoader::~JsonSerializationDeferredLoader()";

// The signatures above in g++'s spelling; clang writes `T &` where g++ writes `T&`. The records
// keep the compiler's own spelling, so they are compared with the blanks before `&` and `*` gone.
std::string normalised(std::string signature) {
  for (std::size_t at = signature.find(' '); at != std::string::npos;
       at = signature.find(' ', at)) {
    if (at + 1 < signature.size() && (signature[at + 1] == '&' || signature[at + 1] == '*')) {
      signature.erase(at, 1);
    } else {
      ++at;
    }
  }
  return signature;
}

std::vector<std::string> normalised(std::vector<std::string> signatures) {
  for (std::string& signature : signatures) {
    signature = normalised(std::move(signature));
  }
  return signatures;
}

TEST_F(DeferredLoaderTest, ServicesThereBeforeActivationAreRecordedOnTheActivatingThread) {
  auto registration = registerDeferred(makeService({}), startTriggers({"A"}), "early");
  log.clear();

  activate();

  const auto records = log.records();
  ASSERT_FALSE(records.empty());
  bool sawRegistration = false;
  for (const LogRecord& record : records) {
    if (record.severity == debug) {
      sawRegistration = true;
      EXPECT_EQ(record.thread, std::this_thread::get_id());
    }
  }
  EXPECT_TRUE(sawRegistration);
  EXPECT_EQ(Access::pending(*loader).count("connector/v1/A"), 1u);
}

TEST_F(DeferredLoaderTest, LoaderNotOwnedBySharedPtrRefusesActivation) {
  auto early = registerDeferred(makeService({}), startTriggers({"A"}), "early");
  JsonSerializationDeferredLoader unowned(serializer);

  EXPECT_THROW(unowned.Activate(componentContext), std::bad_weak_ptr);

  auto late = registerDeferred(makeService({}), startTriggers({"B"}), "late");
  EXPECT_TRUE(Access::pending(unowned).empty()) << "no watcher was started";
  EXPECT_FALSE(isRegistered("connector/v1/A"));
  EXPECT_FALSE(isRegistered("connector/v1/B"));
}

TEST_F(DeferredLoaderTest, DeactivationDropsPendingRecordsAndKeepsPlaceholders) {
  activate();
  auto first = registerDeferred(makeService({}), startTriggers({"A", "B"}), "first");
  auto second = registerDeferred(makeService({}), startTriggers({"B"}), "second");

  loader->Deactivate(componentContext);

  EXPECT_TRUE(Access::pending(*loader).empty());
  EXPECT_TRUE(isRegistered("connector/v1/A"));
  EXPECT_TRUE(isRegistered("connector/v1/B"));
  auto late = registerDeferred(makeService({}), startTriggers({"C"}), "late");
  EXPECT_TRUE(Access::pending(*loader).empty()) << "a deactivated loader no longer watches";
}

TEST_F(DeferredLoaderTest, DeactivationWithoutServicesAndReactivation) {
  activate();
  loader->Deactivate(componentContext);
  EXPECT_TRUE(Access::pending(*loader).empty());

  auto registration = registerDeferred(makeService({}), startTriggers({"A"}), "again");
  activate();
  EXPECT_EQ(Access::pending(*loader).count("connector/v1/A"), 1u);
}

TEST_F(DeferredLoaderTest, PlaceholdersOutliveTheLoaderAndSayItIsGone) {
  activate();
  auto service = makeService({"connector/v1/A"});
  cppmicroservices::AnyMap declaration(cppmicroservices::any_map::ORDERED_MAP);
  declaration["A"] = std::string("connector::json::TestMessage");
  auto registration = registerDeferred(service, startTriggerList({declaration}), "orphan");

  loader.reset();  // its watcher's last stop reports the service to a loader that is gone

  try {
    deserialize("connector/v1/A");
    FAIL() << "expected a failure";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Deferred loader not available");
  }
  const std::unique_ptr<connector::Message> message = std::make_unique<TestMessage>("x", "y");
  try {
    serializer->serializeToJsonObject(message);
    FAIL() << "expected a failure";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Deferred loader not available");
  }
  EXPECT_EQ(service->activations(), 0);
  registration.Unregister();  // no listener left to call into the loader
}

// The placeholders point into their serializer's table of names, which a loader's teardown
// drops once the serializer is gone. Another serializer holding placeholders of the same names,
// gone before or after its loader, must take only its own table along: the first serializer's
// placeholders still read theirs (a table dropped too early is a use after free under ASan).
TEST_F(DeferredLoaderTest, PlaceholdersKeepTheirNamesWhileTheTablesOfGoneSerializersGo) {
  activate();
  auto service = makeService({"connector/v1/A"});
  auto registration = registerDeferred(service, startTriggers({"A"}), "shared");
  for (const bool serializerGoesFirst : {true, false}) {
    std::shared_ptr<connector::json::JsonSerializer> other =
        std::make_shared<connector::json::JsonSerializerImpl>();
    auto second = std::make_shared<JsonSerializationDeferredLoader>(other);
    second->Activate(componentContext);
    ASSERT_FALSE(other->registerTypeIfNotRegistered("connector/v1/A", "", {}, {}))
        << "the second serializer holds no placeholder for the name";
    second->Deactivate(componentContext);
    if (serializerGoesFirst) {
      other.reset();
      second.reset();
    } else {
      second.reset();
      other.reset();
    }
  }
  loader->Deactivate(componentContext);
  loader.reset();  // drops the tables of the serializers that are gone

  try {
    deserialize("connector/v1/A");
    FAIL() << "expected a failure";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Deferred loader not available");
  }
  EXPECT_EQ(service->activations(), 0);
  registration.Unregister();
}

TEST_F(DeferredLoaderTest, TraceRecordsOfActivateDeactivateAndDestructor) {
  auto registration = registerDeferred(makeService({}), startTriggers({"A"}), "traced");
  log.clear();

  activate();
  loader->Deactivate(componentContext);
  loader.reset();

  std::vector<LogRecord> records = log.records();
  ASSERT_EQ(records.size(), 7u);
  const int base = records[0].indent;
  const auto expect = [&](std::size_t i, std::uint32_t severity, const std::string& text,
                          int depth) {
    EXPECT_EQ(records[i].severity, severity) << i;
    EXPECT_EQ(normalised(records[i].text), text) << i;
    EXPECT_EQ(records[i].indent, base + depth) << i;
  };
  expect(0, trace_enter, kActivate, 0);
  expect(1, debug, "Deferred json message type connector/v1/A ()", 1);
  expect(2, trace_exit, kActivate, 0);
  expect(3, trace_enter, kDeactivate, 0);
  expect(4, trace_exit, kDeactivate, 0);
  expect(5, trace_enter, kDestructor, 0);
  expect(6, trace_exit, kDestructor, 0);
}

TEST_F(DeferredLoaderTest, ActivationFailureLeavesTheTraceMarkedThrown) {
  foundation::cppmicroservices::clearFramework();
  log.clear();

  EXPECT_THROW(activate(), std::runtime_error);

  EXPECT_THAT(normalised(log.texts(trace_exit)), ElementsAre(kActivate + " [throw]"));
  foundation::cppmicroservices::setFramework(framework);
}

struct TeardownCase {
  const char* name;
  const std::string* failingRecord;  // the trace record the sink fails on
  bool destroy;                      // otherwise deactivate
};
// Cases print by name in test listings, which would otherwise show their bytes.
void PrintTo(const TeardownCase& c, std::ostream* os) {
  *os << c.name;
}

// The signature up to its parameter list, which compilers spell differently.
std::string upToParameters(const std::string& signature) {
  return signature.substr(0, signature.find('(') + 1);
}

class TeardownWithFailingLog : public DeferredLoaderTest,
                               public ::testing::WithParamInterface<TeardownCase> {};

// A log sink that throws must not turn teardown into a failure: Deactivate still stops watching,
// and the destructor does not end the process.
TEST_P(TeardownWithFailingLog, NeverThrows) {
  activate();
  auto registration = registerDeferred(makeService({}), startTriggers({"A"}), "pending");
  log.throwOnPrefix(upToParameters(*GetParam().failingRecord));

  if (GetParam().destroy) {
    EXPECT_NO_THROW(loader.reset());
  } else {
    EXPECT_NO_THROW(loader->Deactivate(componentContext));
    EXPECT_TRUE(Access::pending(*loader).empty()) << "the watcher was stopped all the same";
  }
  log.throwOnPrefix("");
  auto late = registerDeferred(makeService({}), startTriggers({"B"}), "late");
  if (loader) {
    EXPECT_TRUE(Access::pending(*loader).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, TeardownWithFailingLog,
                         ::testing::Values(TeardownCase{"Deactivate", &kDeactivate, false},
                                           TeardownCase{"Destructor", &kDestructor, true}),
                         [](const ::testing::TestParamInfo<TeardownCase>& caseInfo) {
                           return std::string(caseInfo.param.name);
                         });

// Both spellings of one name are pending together, under the registered name.
TEST_F(DeferredLoaderTest, BothSpellingsOfANameArePendingTogether) {
  activate();
  auto plain = registerDeferred(makeService({}), startTriggers({"A"}), "plain");
  auto full = registerDeferred(makeService({}), startTriggers({"connector/v1/A"}), "full");
  auto other = registerDeferred(makeService({}), startTriggers({"x/B"}), "other");

  const auto pending = Access::pending(*loader);
  ASSERT_EQ(pending.size(), 2u);
  ASSERT_EQ(pending.at("connector/v1/A").size(), 2u);
  EXPECT_EQ(pending.at("x/B").size(), 1u);

  full.Unregister();
  ASSERT_EQ(Access::pending(*loader).at("connector/v1/A").size(), 1u);
  EXPECT_EQ(Access::pending(*loader).at("connector/v1/A")[0]->reference,
            DeferredReference(plain.GetReference()))
      << "the other spelling's record stays";
}

// Two live loaders of one serializer each keep the records of every service they hear of; one
// going takes none of the other's with it.
TEST_F(DeferredLoaderTest, TwoLoadersOfOneSerializerKeepTheirOwnRecords) {
  activate();
  auto second = std::make_shared<JsonSerializationDeferredLoader>(serializer);
  second->Activate(componentContext);
  auto early = registerDeferred(makeService({}), startTriggers({"A"}), "early");
  for (JsonSerializationDeferredLoader* each : {loader.get(), second.get()}) {
    EXPECT_EQ(Access::pending(*each).count("connector/v1/A"), 1u);
  }
  early.Unregister();
  for (JsonSerializationDeferredLoader* each : {loader.get(), second.get()}) {
    EXPECT_TRUE(Access::pending(*each).empty());
  }

  auto service = makeService({"connector/v1/A"});
  auto registration = registerDeferred(service, startTriggers({"A"}), "kept");
  loader->Deactivate(componentContext);
  loader.reset();
  ASSERT_EQ(Access::pending(*second).count("connector/v1/A"), 1u);

  // A later service of the name hands its placeholder to the loader that is left.
  auto later = registerDeferred(makeService({}), startTriggers({"A"}), "later");
  ASSERT_EQ(Access::pending(*second).at("connector/v1/A").size(), 2u);
  EXPECT_EQ(handlerOf(deserialize("connector/v1/A")), "connector/v1/A");
  EXPECT_EQ(service->activations(), 1);
  EXPECT_TRUE(Access::pending(*second).empty());
  second->Deactivate(componentContext);
}

struct RestartCase {
  const char* name;
  bool destroyOld;  // otherwise the old loader is only deactivated and stays alive
};
void PrintTo(const RestartCase& c, std::ostream* os) {
  *os << c.name;
}

class RestartedLoader : public DeferredLoaderTest,
                        public ::testing::WithParamInterface<RestartCase> {};

// A new loader on the same serializer finds the names still held by the old loader's
// placeholders; they must load through the new one instead of failing for good.
TEST_P(RestartedLoader, ServesTheNamesOfTheOldPlaceholders) {
  auto service = makeService({"connector/v1/A"});
  cppmicroservices::AnyMap declaration(cppmicroservices::any_map::ORDERED_MAP);
  declaration["A"] = std::string("connector::json::TestMessage");
  auto registration = registerDeferred(service, startTriggerList({declaration}), "survivor");
  activate();
  loader->Deactivate(componentContext);
  if (GetParam().destroyOld) {
    loader.reset();
  }

  auto fresh = std::make_shared<JsonSerializationDeferredLoader>(serializer);
  fresh->Activate(componentContext);
  ASSERT_EQ(Access::pending(*fresh).count("connector/v1/A"), 1u);

  EXPECT_EQ(handlerOf(deserialize("connector/v1/A")), "connector/v1/A");
  EXPECT_EQ(service->activations(), 1);
  EXPECT_TRUE(Access::pending(*fresh).empty());
  fresh->Deactivate(componentContext);
}

INSTANTIATE_TEST_SUITE_P(OldLoader, RestartedLoader,
                         ::testing::Values(RestartCase{"Destroyed", true},
                                           RestartCase{"DeactivatedOnly", false}),
                         [](const ::testing::TestParamInfo<RestartCase>& caseInfo) {
                           return std::string(caseInfo.param.name);
                         });

}  // namespace
}  // namespace connector::json
