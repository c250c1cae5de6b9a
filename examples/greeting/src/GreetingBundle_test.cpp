// The greeting bundle's component has no reference to the JSON serializer, so the runtime keeps
// it active when the serializer goes; these cases check that its types follow the serializer
// anyway: withdrawn from the one that goes, registered with the one that comes, and withdrawn
// when the bundle stops.
#include <memory>
#include <stdexcept>
#include <string>

#include <Poco/JSON/Object.h>
#include <cppmicroservices/Bundle.h>
#include <gtest/gtest.h>

#include <connector/Message.h>
#include <connector/json/JsonSerializer.h>
#include <qz/testing/RunningFramework.h>

#include "greeting/Hello.h"

namespace example::greeting {
namespace {

using connector::json::JsonSerializer;

Poco::JSON::Object::Ptr helloDocument(const std::string& name) {
  Poco::JSON::Object::Ptr value = new Poco::JSON::Object;
  value->set("name", name);
  Poco::JSON::Object::Ptr document = new Poco::JSON::Object;
  document->set("type", std::string(example::greeting::Hello::kTypeName));
  document->set("value", value);
  return document;
}

// The name of the greeting a serializer made of the document, or the serializer's error.
std::string greet(JsonSerializer& serializer, const std::string& name) {
  try {
    const std::unique_ptr<connector::Message> message = serializer.deserialize(helloDocument(name));
    const auto* hello = dynamic_cast<const example::greeting::Hello*>(message.get());
    return hello != nullptr ? hello->name() : "not a greeting";
  } catch (const std::exception& error) {
    return std::string("error: ") + error.what();
  }
}

class GreetingBundle : public ::testing::Test {
 protected:
  void SetUp() override {
    host.start(QZ_DECLARATIVE_SERVICES_FILE);
    jsonBundle = host.start(QZ_JSON_BUNDLE_FILE);
    greetingBundle = host.start(QZ_GREETING_BUNDLE_FILE);
  }

  std::shared_ptr<JsonSerializer> serializer() {
    std::shared_ptr<JsonSerializer> found = host.service<JsonSerializer>();
    if (!found) {
      throw std::runtime_error("no JSON serializer service");
    }
    return found;
  }

  qz::testing::RunningFramework host;
  cppmicroservices::Bundle jsonBundle;
  cppmicroservices::Bundle greetingBundle;
};

TEST_F(GreetingBundle, ItsTypesFollowTheSerializerThroughARestartOfTheJsonBundle) {
  const std::shared_ptr<JsonSerializer> first = serializer();
  ASSERT_EQ(greet(*first, "Ada"), "Ada");  // activates the component

  jsonBundle.Stop();
  // Withdrawn from the serializer that went, which a host may still hold: the functions are the
  // greeting bundle's, and the old serializer must not call into it any more.
  EXPECT_NE(greet(*first, "Ada").rfind("error: ", 0), std::string::npos);

  jsonBundle.Start();
  const std::shared_ptr<JsonSerializer> second = serializer();
  ASSERT_NE(second, first);
  // The component stayed active, so the new loader's activation changes nothing: the handlers
  // are there because the component registered them with the new serializer itself.
  EXPECT_EQ(greet(*second, "Grace"), "Grace");
  EXPECT_EQ(greet(*second, "Grace"), "Grace");
}

TEST_F(GreetingBundle, StoppingTheBundleWithdrawsItsTypes) {
  const std::shared_ptr<JsonSerializer> json = serializer();
  ASSERT_EQ(greet(*json, "Ada"), "Ada");
  greetingBundle.Stop();
  EXPECT_NE(greet(*json, "Ada").rfind("error: ", 0), std::string::npos);
}

}  // namespace
}  // namespace example::greeting
