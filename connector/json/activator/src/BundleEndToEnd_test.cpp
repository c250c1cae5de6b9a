// The bundle as a host uses it: a real framework with the Declarative Services runtime, this
// bundle, and a bundle whose deferred component owns the message type qztest::Greeting.
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <Poco/JSON/Object.h>
#include <cppmicroservices/Any.h>
#include <cppmicroservices/AnyMap.h>
#include <cppmicroservices/Bundle.h>
#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/ServiceReference.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <connector/Address.h>
#include <connector/Context.h>
#include <connector/ServiceProvider.h>
#include <connector/common/DeferredService.h>
#include <connector/json/JsonSerializer.h>
#include <connector/json/OpaqueMessage.h>
#include <qz/testing/RunningFramework.h>

#include "deferredbundle/Greeting.h"

namespace connector::json {
namespace {

using connector::json::JsonSerializer;
using Message = std::unique_ptr<connector::Message>;

// Each test runs once per order, since the loader must find deferred services that were registered
// before it as well as those that come later.
enum class StartOrder { ThisBundleFirst, DeferredBundleFirst };

// Also used as the suffix of the test names, where GoogleTest accepts only letters, digits and
// underscores.
std::string name(StartOrder order) {
  return order == StartOrder::ThisBundleFirst ? "ThisBundleFirst" : "DeferredBundleFirst";
}
// GoogleTest finds this by argument-dependent lookup, so it must stay in the enum's namespace.
// Without it, a failure would not show the order by name.
void PrintTo(StartOrder order, std::ostream* out) {
  *out << name(order);
}

class BundleEndToEnd : public ::testing::TestWithParam<StartOrder> {
 protected:
  // The component runtime comes first in both orders, and both bundles are installed before either
  // starts, so the order of the two starts is the only difference between the cases.
  void SetUp() override {
    host.start(QZ_DECLARATIVE_SERVICES_FILE);
    bundle = host.install(QZ_BUNDLE_FILE);
    deferredBundle = host.install(QZ_DEFERRED_BUNDLE_FILE);
    if (GetParam() == StartOrder::ThisBundleFirst) {
      bundle.Start();
      deferredBundle.Start();
    } else {
      deferredBundle.Start();
      bundle.Start();
    }
  }

  std::shared_ptr<JsonSerializer> serializer() { return host.service<JsonSerializer>(); }

  // Throws instead of using ASSERT, which can only be used in functions returning void. GoogleTest
  // reports the exception as a failure of the running test.
  cppmicroservices::ServiceReference<connector::common::DeferredService> deferredReference() {
    const auto references = context.GetServiceReferences<connector::common::DeferredService>();
    if (references.size() != 1) {
      throw std::runtime_error("expected one deferred service, found " +
                               std::to_string(references.size()));
    }
    return references.front();
  }

  // The deferred component registers a marker service while it is active.
  bool deferredComponentActive() {
    return !context.GetServiceReferences(qztest::kActiveMarker).empty();
  }

  // Declared first, because context is initialised from it and the members below must be destroyed
  // before it.
  qz::testing::RunningFramework host;
  cppmicroservices::BundleContext context = host.context();
  cppmicroservices::Bundle bundle;
  cppmicroservices::Bundle deferredBundle;
};

// Takes ownership either way. A message of another type, or a null one, gives null and is
// destroyed with the parameter. Otherwise release() hands the object to the new pointer, so it
// never has two owners.
std::unique_ptr<qztest::Greeting> asGreeting(Message message) {
  if (dynamic_cast<qztest::Greeting*>(message.get()) == nullptr) {
    return nullptr;
  }
  return std::unique_ptr<qztest::Greeting>(static_cast<qztest::Greeting*>(message.release()));
}

TEST_P(BundleEndToEnd, DeferredLoaderRegistersPlaceholdersWithoutLoadingTheService) {
  const auto json = serializer();
  ASSERT_NE(json, nullptr);
  // The placeholder is bound to the declared type name; nothing else knows that type yet.
  EXPECT_THAT(json->getNamesOfType(typeid(qztest::Greeting)),
              ::testing::ElementsAre(qztest::kGreetingName));
  EXPECT_EQ(deferredBundle.GetState(), cppmicroservices::Bundle::STATE_ACTIVE);
  // The service is registered, yet no bundle has fetched it; the marker check below shows that its
  // component was not activated either.
  EXPECT_TRUE(deferredReference().GetUsingBundles().empty());
  EXPECT_FALSE(deferredComponentActive());
}

TEST_P(BundleEndToEnd, FirstDeserializationLoadsTheServiceAndReachesItsHandler) {
  const auto json = serializer();
  ASSERT_NE(json, nullptr);
  // Establishes the starting state, so that the check after the loop proves the messages caused
  // the activation.
  ASSERT_FALSE(deferredComponentActive());
  // The first message has to load the service; the second shows that the handler left in place
  // afterwards still works.
  for (const char* text : {"first", "second"}) {
    Poco::JSON::Object::Ptr value = new Poco::JSON::Object;
    value->set("text", std::string(text));
    Poco::JSON::Object::Ptr envelope = new Poco::JSON::Object;
    envelope->set("type", qztest::kGreetingName);
    envelope->set("value", value);
    const auto greeting = asGreeting(json->deserialize(std::move(envelope)));
    ASSERT_NE(greeting, nullptr) << text;
    EXPECT_EQ(greeting->text, text);
    // The text alone could come from any handler; this mark shows that the deferred bundle's own
    // one ran.
    EXPECT_EQ(greeting->handledBy, qztest::kRealHandler);
  }
  EXPECT_TRUE(deferredComponentActive());
}

TEST_P(BundleEndToEnd, FirstSerializationLoadsTheServiceAndReachesItsHandler) {
  const auto json = serializer();
  ASSERT_NE(json, nullptr);
  ASSERT_FALSE(deferredComponentActive());
  // The same two steps in the other direction: this time a message object, not a type name in
  // JSON, has to trigger the load.
  for (const char* text : {"first", "second"}) {
    const Message greeting = std::make_unique<qztest::Greeting>(text);
    const auto object = json->serializeToJsonObject(greeting);
    ASSERT_FALSE(object.isNull()) << text;
    EXPECT_EQ(object->getValue<std::string>("text"), text);
    EXPECT_EQ(object->getValue<std::string>("by"), qztest::kRealHandler);
  }
  EXPECT_TRUE(deferredComponentActive());
}

TEST_P(BundleEndToEnd, EachComponentIsRegisteredUnderItsInterfaceAndClassifier) {
  // The two providers share an interface and differ only by classifier. The filter matches the
  // whole value, so "(classifier=json)" does not also pick up "json/serializer".
  const std::pair<const char*, const char*> rows[] = {
      {"connector::json::JsonSerializer", "json"},
      {"void", "json/deferredLoader"},
      {"connector::ServiceProvider", "json/serializer"},
      {"connector::ServiceProvider", "json/deserializer"},
  };
  for (const auto& [interfaceId, classifier] : rows) {
    EXPECT_EQ(
        context.GetServiceReferences(interfaceId, std::string("(classifier=") + classifier + ")")
            .size(),
        1u)
        << interfaceId << " " << classifier;
  }
}

struct ProviderRow {
  const char* classifier;
  // Used twice: as the expected property value and as the address of the delivery.
  const char* serviceName;
};

TEST_P(BundleEndToEnd, ProvidersCarryTheirPropertiesAndAnswerDeliveries) {
  const ProviderRow rows[] = {{"json/serializer", "connector/json/serialize"},
                              {"json/deserializer", "connector/json/deserialize"}};
  // Filled in row order, so index 0 serializes and index 1 deserializes in the round trip below.
  std::vector<std::shared_ptr<connector::ServiceProvider>> providers;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.classifier);
    const auto references = context.GetServiceReferences<connector::ServiceProvider>(
        std::string("(classifier=") + row.classifier + ")");
    ASSERT_EQ(references.size(), 1u);
    const auto qz = references.front().GetProperty("qz");
    // Fatal, because the cast on the next line throws for any other type.
    ASSERT_EQ(qz.Type(), typeid(cppmicroservices::AnyMap));
    // This refers into qz, which therefore has to stay alive while the nested map is read.
    const auto& embedded = cppmicroservices::ref_any_cast<cppmicroservices::AnyMap>(qz);
    EXPECT_EQ(embedded.AtCompoundKey("embeddedConnector.serviceName").ToStringNoExcept(),
              row.serviceName);
    auto provider = context.GetService(references.front());
    ASSERT_NE(provider, nullptr);
    // Each provider is started before anything is delivered to it.
    provider->start();
    providers.push_back(std::move(provider));
  }

  auto serialized =
      providers[0]
          ->deliver(std::make_unique<qztest::Greeting>("round trip"),
                    connector::Address(rows[0].serviceName), std::make_shared<connector::Context>())
          .get();
  // The cast only looks at the type. Ownership stays with serialized, which is moved into the
  // second delivery next.
  ASSERT_NE(dynamic_cast<connector::json::OpaqueMessage*>(serialized.get()), nullptr);

  auto deserialized = providers[1]
                          ->deliver(std::move(serialized), connector::Address(rows[1].serviceName),
                                    std::make_shared<connector::Context>())
                          .get();
  // The provider's answer is a general message, so its type is checked before the fields are read.
  // The handler mark shows that the trip back also went through the deferred bundle.
  const auto greeting = asGreeting(std::move(deserialized));
  ASSERT_NE(greeting, nullptr);
  EXPECT_EQ(greeting->text, "round trip");
  EXPECT_EQ(greeting->handledBy, qztest::kRealHandler);

  // The deserialize provider takes JSON only, and says so through the future.
  auto refused = providers[1]->deliver(std::make_unique<qztest::Greeting>("wrong"),
                                       connector::Address(rows[1].serviceName),
                                       std::make_shared<connector::Context>());
  // Only get() is inside the try block: the delivery itself has to return normally, and an
  // exception thrown straight from deliver() would fail the test.
  try {
    refused.get();
    ADD_FAILURE() << "a greeting was accepted by the deserialize provider";
  } catch (const std::exception& e) {
    EXPECT_THAT(e.what(), ::testing::StartsWith("Incorrect message type. Expected: "));
  }
}

TEST_P(BundleEndToEnd, StoppingBothBundlesLeavesNothingBehind) {
  // The framework hands out a handle of its own; getPtr() reaches the object's own ownership.
  std::weak_ptr<JsonSerializer> json = serializer()->getPtr();
  // No strong pointer is left in the test at this point, so the object is alive only because
  // something in the framework holds it.
  ASSERT_FALSE(json.expired());
  {
    // Load the deferred service, so that its component holds the serializer too.
    const Message greeting = std::make_unique<qztest::Greeting>("loaded");
    // The pointer from lock() lasts only for this statement. Keeping it in a variable that
    // outlived the stops would keep the serializer alive and fail the expiry check.
    ASSERT_FALSE(json.lock()->serializeToJsonObject(greeting).isNull());
    ASSERT_TRUE(deferredComponentActive());
  }
  // The deferred bundle goes first, while the serializer its component holds is still registered.
  deferredBundle.Stop();
  bundle.Stop();
  EXPECT_TRUE(json.expired()) << "the serializer outlived its bundle";
  EXPECT_TRUE(context.GetServiceReferences<JsonSerializer>().empty());
  EXPECT_TRUE(context.GetServiceReferences<connector::ServiceProvider>().empty());
  EXPECT_TRUE(context.GetServiceReferences<connector::common::DeferredService>().empty());
  // An empty interface name matches services of any interface, and the wildcard covers "json" as
  // well as the "json/..." classifiers. That includes the loader, which is registered under "void"
  // and missed by the typed lookups above.
  EXPECT_TRUE(context.GetServiceReferences("", "(classifier=json*)").empty());
  EXPECT_FALSE(deferredComponentActive());
}

INSTANTIATE_TEST_SUITE_P(StartOrders, BundleEndToEnd,
                         ::testing::Values(StartOrder::ThisBundleFirst,
                                           StartOrder::DeferredBundleFirst),
                         [](const ::testing::TestParamInfo<StartOrder>& caseInfo) {
                           // Makes the order readable in the test name, as in
                           // StartOrders/BundleEndToEnd.StoppingBothBundlesLeavesNothingBehind/ThisBundleFirst,
                           // instead of a bare index.
                           return name(caseInfo.param);
                         });

}  // namespace
}  // namespace connector::json
