#include "DeferredLoaderFixture.h"

#include <chrono>
#include <stdexcept>

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/expressions/message.hpp>

#include <connector/json/JsonSerializerImpl.h>
#include <cppmicroservices/AnyMap.h>
#include <cppmicroservices/Bundle.h>
#include <cppmicroservices/FrameworkEvent.h>
#include <cppmicroservices/FrameworkFactory.h>
#include <cppmicroservices/ServiceInterface.h>
#include <foundation/cppmicroservices/Framework.h>
#include <foundation/log/severity_mask.h>

namespace connector::json::test {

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

// The pointer cast yields null for an empty message as well as for another type, so both give the
// marker text instead of a crash.
std::string textOf(const std::unique_ptr<connector::Message>& message) {
  const auto* test = dynamic_cast<const TestMessage*>(message.get());
  return test ? test->text : std::string("<not a test message>");
}

std::string handlerOf(const std::unique_ptr<connector::Message>& message) {
  const auto* test = dynamic_cast<const TestMessage*>(message.get());
  return test ? test->handledBy : std::string("<not a test message>");
}

// The lambdas hold their own copy of the name because they stay in the serializer after this call.
// For connector/v1/A, the JSON {"text": "hello"} becomes a message with handledBy "connector/v1/A"
// and text "hello".
void registerRealHandlers(connector::json::JsonSerializer& serializer, const std::string& name) {
  serializer.registerType(
      name, typeid(TestMessage),
      [name](const std::unique_ptr<connector::Message>& message) {
        Poco::JSON::Object::Ptr object = new Poco::JSON::Object;
        // Writes the name of this registration, not the message's own handledBy, so the output
        // shows which handler serialized it.
        object->set("handledBy", name);
        object->set("text", textOf(message));
        return object;
      },
      [name](Poco::JSON::Object::Ptr object) -> std::unique_ptr<connector::Message> {
        // Poco throws when "text" is missing, so incomplete JSON fails here rather than giving an
        // empty message.
        return std::make_unique<TestMessage>(name, object->getValue<std::string>("text"));
      });
}

class LogCapture::Backend final
    : public boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
 public:
  void consume(const boost::log::record_view& record) {
    const auto channel = boost::log::extract<std::string>("Channel", record);
    if (!channel || channel.get() != kChannel) {
      return;
    }
    LogRecord captured;
    captured.severity = boost::log::extract_or_default<std::uint32_t>("Severity", record, 0u);
    captured.indent = boost::log::extract_or_default<int>("Indent", record, -1);
    captured.text = boost::log::extract_or_default<std::string>(
        boost::log::expressions::smessage.get_name(), record, std::string());
    captured.thread = std::this_thread::get_id();
    {
      std::lock_guard<std::mutex> hold(mutex);
      if (!throwPrefix.empty() && captured.text.rfind(throwPrefix, 0) == 0) {
        throw std::runtime_error("sink failure");
      }
      captured_.push_back(std::move(captured));
    }
    changed.notify_all();
  }

  mutable std::mutex mutex;  // guards captured_ and throwPrefix
  mutable std::condition_variable changed;
  std::vector<LogRecord> captured_;
  std::string throwPrefix;
};

LogCapture::LogCapture()
    : previousMask(foundation::log::process_mask()), backend(boost::make_shared<Backend>()) {
  foundation::log::set_process_mask(
      foundation::log::severity::debug | foundation::log::severity::trace_enter |
      foundation::log::severity::trace_exit | foundation::log::severity::warning |
      foundation::log::severity::error);
  sink = boost::make_shared<boost::log::sinks::synchronous_sink<Backend>>(backend);
  boost::log::core::get()->add_sink(sink);
}

LogCapture::~LogCapture() {
  boost::log::core::get()->remove_sink(sink);
  foundation::log::set_process_mask(previousMask);
}

std::vector<LogRecord> LogCapture::records() const {
  std::lock_guard<std::mutex> hold(backend->mutex);
  return backend->captured_;
}

// Compares for equality, so a combination such as debug | warning does not select the records of
// either one.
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
  std::lock_guard<std::mutex> hold(backend->mutex);
  backend->captured_.clear();
}

void LogCapture::waitFor(const std::string& prefix) const {
  std::unique_lock<std::mutex> lock(backend->mutex);
  backend->changed.wait(lock, [&] {
    for (const LogRecord& record : backend->captured_) {
      if (record.text.rfind(prefix, 0) == 0) {
        return true;
      }
    }
    return false;
  });
}

void LogCapture::throwOnPrefix(std::string prefix) {
  std::lock_guard<std::mutex> hold(backend->mutex);
  backend->throwPrefix = std::move(prefix);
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
  // These names are independent of the declared "qz" property; an empty list gives a service that
  // activates without supplying a handler.
  for (const std::string& name : handlerNames) {
    registerRealHandlers(*serializer, name);
  }
  return cppmicroservices::MakeInterfaceMap<connector::common::DeferredService>(
      std::make_shared<Marker>());
}

// Handlers registered by an activation stay in the serializer when the service is released.
void TestDeferredService::UngetService(const cppmicroservices::Bundle&,
                                       const cppmicroservices::ServiceRegistrationBase&,
                                       const cppmicroservices::InterfaceMapConstPtr&) {}

cppmicroservices::Any startTriggerList(std::vector<cppmicroservices::Any> list) {
  cppmicroservices::AnyMap startTriggers;
  startTriggers["messageTypes"] = std::move(list);
  cppmicroservices::AnyMap embeddedConnector;
  embeddedConnector["startTriggers"] = std::move(startTriggers);
  cppmicroservices::AnyMap qz;
  qz["embeddedConnector"] = std::move(embeddedConnector);
  return qz;
}

cppmicroservices::Any startTriggers(const std::vector<std::string>& messageTypes) {
  std::vector<cppmicroservices::Any> list;
  for (const std::string& type : messageTypes) {
    list.emplace_back(type);
  }
  return startTriggerList(std::move(list));
}

std::unordered_map<std::string, cppmicroservices::Any> TestComponentContext::GetProperties() const {
  return {};
}

cppmicroservices::Bundle TestComponentContext::GetUsingBundle() const {
  return {};
}

cppmicroservices::ServiceReferenceBase TestComponentContext::GetServiceReference() const {
  return cppmicroservices::ServiceReferenceU();
}

std::shared_ptr<void> TestComponentContext::LocateService(const std::string&,
                                                          const std::string&) const {
  return nullptr;
}

std::shared_ptr<void> TestComponentContext::LocateService(
    const std::string&, const cppmicroservices::ServiceReferenceBase&) const {
  return nullptr;
}

std::vector<std::shared_ptr<void>> TestComponentContext::LocateServices(const std::string&,
                                                                        const std::string&) const {
  return {};
}

DeferredLoaderTest::DeferredLoaderTest() {
  cppmicroservices::FrameworkFactory factory;
  framework = std::make_shared<cppmicroservices::Framework>(factory.NewFramework());
  framework->Start();
  foundation::cppmicroservices::setFramework(framework);
  context = framework->GetBundleContext();
  serializer = std::make_shared<connector::json::JsonSerializerImpl>();
  componentContext = std::make_shared<TestComponentContext>(context);
  loader = std::make_shared<connector::json::JsonSerializationDeferredLoader>(serializer);
}

DeferredLoaderTest::~DeferredLoaderTest() {
  loader.reset();
  foundation::cppmicroservices::clearFramework();
  framework->Stop();
  // Stop() only begins the shutdown; a zero timeout waits for its end without a limit.
  framework->WaitForStop(std::chrono::milliseconds(0));
}

void DeferredLoaderTest::activate() {
  loader->Activate(componentContext);
}

cppmicroservices::ServiceRegistrationU DeferredLoaderTest::registerDeferred(
    const std::shared_ptr<TestDeferredService>& service, const cppmicroservices::Any& qz,
    const std::string& componentName, cppmicroservices::ServiceProperties extra) {
  cppmicroservices::ServiceProperties properties = std::move(extra);
  properties["qz"] = qz;
  if (!componentName.empty()) {
    properties["component.name"] = componentName;
  }
  // The cast to ServiceFactory makes the framework treat the object as a factory, so getting the
  // service calls GetService.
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

// Also true while only a placeholder holds the name.
bool DeferredLoaderTest::isRegistered(const std::string& name) {
  // A successful probe took the name; give it back so the test sees the serializer unchanged.
  if (serializer->registerTypeIfNotRegistered(name, std::string(), {}, {})) {
    serializer->deregisterType(name);
    return false;
  }
  return true;
}

// Takes the full registered name, connector/v1/A for a declared A. If a placeholder holds it, this
// call triggers the load.
std::unique_ptr<connector::Message> DeferredLoaderTest::deserialize(const std::string& name,
                                                                    const std::string& text) {
  return serializer->deserialize(name, jsonWithText(text));
}

}  // namespace connector::json::test
