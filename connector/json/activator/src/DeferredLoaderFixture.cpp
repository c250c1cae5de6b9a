/*
 * Surrounds the deferred loader tests with a running framework, one serializer and a loader, and
 * takes them down in a fixed order. registerDeferred puts a service factory into the framework;
 * when a consumer asks for that service, GetService counts the activation, runs the hook and
 * registers real handlers in the serializer the loader also holds. Those handlers stamp their
 * registered name into the TestMessage, so handlerOf shows which one served a call. LogCapture
 * stands beside this path and changes the log mask of the whole process.
 */
#include "DeferredLoaderFixture.h"

#include <chrono>
#include <stdexcept>

#include <cppmicroservices/Bundle.h>
#include <cppmicroservices/FrameworkEvent.h>
#include <cppmicroservices/FrameworkFactory.h>
#include <cppmicroservices/ServiceInterface.h>

#include <connector/json/JsonSerializerImpl.h>
#include <foundation/cppmicroservices/Framework.h>
#include <foundation/log/severity_mask.h>

namespace connector::json {

namespace {

class Marker final : public connector::common::DeferredService {};

const std::string kChannel = "connector::json::deferred";

}  // namespace

connector::Future<std::unique_ptr<connector::Message>> TestMessage::deliverTo(
    std::shared_ptr<connector::ServiceProvider>, std::unique_ptr<connector::Message>&&,
    connector::Address&&, std::shared_ptr<connector::Context>&&) {
  throw std::logic_error("test messages are not delivered");
}

Poco::JSON::Object::Ptr jsonWithText(const std::string& text) {
  Poco::JSON::Object::Ptr object = new Poco::JSON::Object;
  object->set("text", text);
  return object;
}

// A null message or one of another type gives the fallback text, so a wrong result shows as a
// failed comparison and not as a crash.
std::string textOf(const std::unique_ptr<connector::Message>& message) {
  const auto* test = dynamic_cast<const TestMessage*>(message.get());
  return test ? test->text : std::string("<not a test message>");
}

std::string handlerOf(const std::unique_ptr<connector::Message>& message) {
  const auto* test = dynamic_cast<const TestMessage*>(message.get());
  return test ? test->handledBy : std::string("<not a test message>");
}

// Both handlers copy the name, because they run after this call has returned. Under
// connector/v1/A, the text hello becomes a TestMessage with handledBy connector/v1/A.
void registerRealHandlers(connector::json::JsonSerializer& serializer, const std::string& name) {
  serializer.registerType(
      name, typeid(TestMessage),
      [name](const std::unique_ptr<connector::Message>& message) {
        Poco::JSON::Object::Ptr object = new Poco::JSON::Object;
        object->set("handledBy", name);
        object->set("text", textOf(message));
        return object;
      },
      [name](Poco::JSON::Object::Ptr object) -> std::unique_ptr<connector::Message> {
        return std::make_unique<TestMessage>(name, object->getValue<std::string>("text"));
      });
}

namespace {

bool startsWith(const std::string& text, const std::string& prefix) {
  // Searching backwards from position 0 can match only at the start. An empty prefix matches every
  // text.
  return text.rfind(prefix, 0) == 0;
}

}  // namespace

// The old mask is read before the body replaces it. Severities outside these five are off
// meanwhile, and overlapping captures must end in reverse order to restore the mask.
LogCapture::LogCapture() : previousMask(foundation::log::process_mask()), sink(kChannel) {
  foundation::log::set_process_mask(
      foundation::log::severity::debug | foundation::log::severity::trace_enter |
      foundation::log::severity::trace_exit | foundation::log::severity::warning |
      foundation::log::severity::error);
}

LogCapture::~LogCapture() {
  foundation::log::set_process_mask(previousMask);
}

std::vector<LogRecord> LogCapture::records() const {
  std::vector<LogRecord> result;
  for (const qz::testing::CapturedRecord& record : sink.records()) {
    // A missing indent becomes -1, which keeps it apart from a real depth of 0.
    result.push_back(
        {record.severity.value_or(0u), record.message, record.indent.value_or(-1), record.thread});
  }
  return result;
}

std::vector<std::string> LogCapture::texts(std::uint32_t severity) const {
  std::vector<std::string> result;
  for (const LogRecord& record : records()) {
    if (record.severity == severity) {
      result.push_back(record.text);
    }
  }
  return result;
}

void LogCapture::clear() {
  sink.clear();
}

void LogCapture::waitFor(const std::string& prefix) const {
  sink.waitFor([&](const qz::testing::CapturedRecord& record) {
    return startsWith(record.message, prefix);
  });
}

void LogCapture::throwOnPrefix(std::string prefix) {
  // The predicate owns its prefix because the sink uses it after this call. An empty prefix turns
  // the failing off; unchecked, it would match every record.
  sink.failWhen([prefix = std::move(prefix)](const qz::testing::CapturedRecord& record) {
    return !prefix.empty() && startsWith(record.message, prefix);
  });
}

TestDeferredService::TestDeferredService(
    std::shared_ptr<connector::json::JsonSerializer> jsonSerializer, std::vector<std::string> names,
    std::function<void()> activate)
    : serializer(std::move(jsonSerializer)),
      handlerNames(std::move(names)),
      onActivate(std::move(activate)) {}

cppmicroservices::InterfaceMapConstPtr TestDeferredService::GetService(
    const cppmicroservices::Bundle&, const cppmicroservices::ServiceRegistrationBase&) {
  // Counted before the hook, so an activation whose hook throws still counts, though it registers
  // no handlers.
  activationCount.fetch_add(1);
  if (onActivate) {
    onActivate();
  }
  // With no names the activation succeeds and yet brings no handler.
  for (const std::string& name : handlerNames) {
    registerRealHandlers(*serializer, name);
  }
  return cppmicroservices::MakeInterfaceMap<connector::common::DeferredService>(
      std::make_shared<Marker>());
}

void TestDeferredService::UngetService(const cppmicroservices::Bundle&,
                                       const cppmicroservices::ServiceRegistrationBase&,
                                       const cppmicroservices::InterfaceMapConstPtr&) {}

DeferredLoaderTest::DeferredLoaderTest() {
  cppmicroservices::FrameworkFactory factory;
  framework = std::make_shared<cppmicroservices::Framework>(factory.NewFramework());
  framework->Start();
  // Published before any test can call activate, which throws when there is no framework to find.
  foundation::cppmicroservices::setFramework(framework);
  context = framework->GetBundleContext();
  serializer = std::make_shared<connector::json::JsonSerializerImpl>();
  componentContext = std::make_shared<qz::testing::FakeComponentContext>(context);
  // Held by a shared_ptr because Activate throws std::bad_weak_ptr on a loader that is not.
  loader = std::make_shared<connector::json::JsonSerializationDeferredLoader>(serializer);
}

DeferredLoaderTest::~DeferredLoaderTest() {
  // The loader goes first, while the framework still runs and is published. If a test has already
  // reset it, this does nothing.
  loader.reset();
  foundation::cppmicroservices::clearFramework();
  framework->Stop();
  // Stop only begins the shutdown; a timeout of zero waits for its end without limit.
  framework->WaitForStop(std::chrono::milliseconds(0));
}

void DeferredLoaderTest::activate() {
  loader->Activate(componentContext);
}

cppmicroservices::ServiceRegistrationU DeferredLoaderTest::registerDeferred(
    const std::shared_ptr<TestDeferredService>& service, const cppmicroservices::Any& qz,
    const std::string& componentName, cppmicroservices::ServiceProperties extra) {
  // The extra properties go in first, so the arguments win over equal keys.
  cppmicroservices::ServiceProperties properties = std::move(extra);
  properties["qz"] = qz;
  if (!componentName.empty()) {
    properties["component.name"] = componentName;
  }
  // Registered as a factory, so GetService runs when a consumer asks for the service and not here.
  return context.RegisterService(
      cppmicroservices::MakeInterfaceMap<connector::common::DeferredService>(
          std::static_pointer_cast<cppmicroservices::ServiceFactory>(service)),
      properties);
}

std::shared_ptr<TestDeferredService> DeferredLoaderTest::makeService(
    std::vector<std::string> handlerNames, std::function<void()> onActivate) {
  return std::make_shared<TestDeferredService>(serializer, std::move(handlerNames),
                                               std::move(onActivate));
}

// Placeholders count as taken too. The probe holds a free name for a moment, so another thread
// must not register or use that name meanwhile.
bool DeferredLoaderTest::isRegistered(const std::string& name) {
  // A successful probe took the name; give it back so the test sees the serializer unchanged.
  if (serializer->registerTypeIfNotRegistered(name, std::string(), {}, {})) {
    serializer->deregisterType(name);
    return false;
  }
  return true;
}

std::unique_ptr<connector::Message> DeferredLoaderTest::deserialize(const std::string& name,
                                                                    const std::string& text) {
  return serializer->deserialize(name, jsonWithText(text));
}

}  // namespace connector::json
