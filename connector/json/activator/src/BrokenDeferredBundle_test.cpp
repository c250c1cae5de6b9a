// A deferred bundle whose factory pair cannot be found, seen through the JSON bundle on the
// framework's component runtime: the first message of its type fails with a clear error, the
// component is never tried again, and the serializer goes on serving every other type.
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <Poco/JSON/Object.h>
#include <cppmicroservices/Bundle.h>
#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/FrameworkEvent.h>
#include <cppmicroservices/ListenerToken.h>
#include <cppmicroservices/ServiceReference.h>
#include <gtest/gtest.h>

#include <connector/common/DeferredService.h>
#include <connector/json/JsonSerializer.h>
#include <qz/testing/RunningFramework.h>

#include "deferredbundle/Greeting.h"

namespace connector::json {
namespace {

using connector::json::JsonSerializer;

const std::string kBrokenType = "connector/v1/e2e.Broken";

Poco::JSON::Object::Ptr envelope(const std::string& type) {
  Poco::JSON::Object::Ptr value = new Poco::JSON::Object;
  value->set("text", std::string("hello"));
  Poco::JSON::Object::Ptr object = new Poco::JSON::Object;
  object->set("type", type);
  object->set("value", value);
  return object;
}

class BrokenDeferredBundle : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both runtimes answer a failed creation with null, which the framework reports as an
    // error of the service factory: one event per creation attempt.
    errorListener = context.AddFrameworkListener([this](const cppmicroservices::FrameworkEvent& e) {
      if (e.GetType() == cppmicroservices::FrameworkEvent::FRAMEWORK_ERROR) {
        ++frameworkErrors;
      }
    });
    for (const char* path : {QZ_DECLARATIVE_SERVICES_FILE, QZ_BUNDLE_FILE, QZ_DEFERRED_BUNDLE_FILE,
                             QZ_BROKEN_BUNDLE_FILE}) {
      host.start(path);
    }
    json = host.service<JsonSerializer>();
    ASSERT_NE(json, nullptr);
  }

  void TearDown() override {
    json.reset();
    context.RemoveListener(std::move(errorListener));
  }

  std::string deserializeError(const std::string& type) {
    try {
      json->deserialize(envelope(type));
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  std::size_t brokenServices() {
    return context
        .GetServiceReferences<connector::common::DeferredService>("(component.name=qztest::Broken)")
        .size();
  }

  qz::testing::RunningFramework host;
  cppmicroservices::BundleContext context = host.context();
  cppmicroservices::ListenerToken errorListener;
  std::atomic<int> frameworkErrors{0};
  std::shared_ptr<JsonSerializer> json;
};

TEST_F(BrokenDeferredBundle, ItsFirstMessageFailsOnceAndEverythingElseGoesOn) {
  ASSERT_EQ(brokenServices(), 1u) << "the component is registered before anyone asks for it";

  const std::string first = deserializeError(kBrokenType);
  EXPECT_NE(first.find(kBrokenType), std::string::npos) << first;
  EXPECT_EQ(frameworkErrors.load(), 1);

  // Both runtimes leave the broken service registered: it is the loader's own record of the
  // failure, not the service's departure, that keeps the next message from trying it again.
  EXPECT_EQ(brokenServices(), 1u);
  const std::string second = deserializeError(kBrokenType);
  EXPECT_NE(second.find(kBrokenType), std::string::npos) << second;
  EXPECT_EQ(frameworkErrors.load(), 1) << "the failed component was created again";

  // The healthy deferred bundle beside it still loads on its first message.
  const auto greeting = json->deserialize(envelope(qztest::kGreetingName));
  const auto* typed = dynamic_cast<const qztest::Greeting*>(greeting.get());
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->handledBy, qztest::kRealHandler);
}

}  // namespace
}  // namespace connector::json
