// A bundle whose one component is deferred: it is registered under
// connector::common::DeferredService with start triggers for "e2e.Greeting", and only when it is
// first got (and so created) does it register the real JSON handlers for that type. While it is
// active it also registers a marker service, kActiveMarker.
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <typeinfo>

#include <Poco/JSON/Object.h>
#include <cppmicroservices/BundleInitialization.h>
#include <cppmicroservices/GlobalConfig.h>
#include <cppmicroservices/ServiceInterface.h>
#include <cppmicroservices/ServiceRegistration.h>
#include <cppmicroservices/servicecomponent/detail/ComponentInstanceImpl.hpp>

#include <connector/common/DeferredService.h>
#include <connector/json/JsonSerializer.h>

#include "Greeting.h"

namespace qztest {

class DeferredGreeting final : public connector::common::DeferredService {
 public:
  explicit DeferredGreeting(const std::shared_ptr<connector::json::JsonSerializer>& jsonSerializer)
      : serializer(jsonSerializer) {
    jsonSerializer->registerType(
        kGreetingName, typeid(Greeting),
        [](const connector::json::JsonSerializer::MessagePtr& message) {
          const auto& greeting = dynamic_cast<const Greeting&>(*message);
          Poco::JSON::Object::Ptr object = new Poco::JSON::Object;
          object->set("text", greeting.text);
          object->set("by", kRealHandler);
          return object;
        },
        [](Poco::JSON::Object::Ptr object) -> connector::json::JsonSerializer::MessagePtr {
          return std::make_unique<Greeting>(object->getValue<std::string>("text"), kRealHandler);
        });
  }

  // The handlers' code lives in this library: they must not outlive the component.
  ~DeferredGreeting() override { serializer->deregisterType(kGreetingName); }

  // Makes the component's activation visible to the tests as a service of its own.
  void Activate(
      const std::shared_ptr<cppmicroservices::service::component::ComponentContext>& context) {
    auto marker = std::make_shared<cppmicroservices::InterfaceMap>();
    (*marker)[kActiveMarker] = std::make_shared<int>(0);
    registration = context->GetBundleContext().RegisterService(marker);
  }

  void Deactivate(const std::shared_ptr<cppmicroservices::service::component::ComponentContext>&) {
    registration.Unregister();
  }

 private:
  std::shared_ptr<connector::json::JsonSerializer> serializer;
  cppmicroservices::ServiceRegistrationU registration;
};

}  // namespace qztest

CPPMICROSERVICES_INITIALIZE_BUNDLE

namespace {
namespace scd = cppmicroservices::service::component::detail;
using Instance = scd::ComponentInstanceImpl<qztest::DeferredGreeting,
                                            std::tuple<connector::common::DeferredService>,
                                            std::shared_ptr<connector::json::JsonSerializer>>;
}  // namespace

extern "C" US_ABI_EXPORT scd::ComponentInstance* NewInstance_qztest_DeferredGreeting() {
  return new (std::nothrow) Instance({{"JsonSerializer"}}, {});
}

extern "C" US_ABI_EXPORT void DeleteInstance_qztest_DeferredGreeting(
    scd::ComponentInstance* instance) {
  delete instance;
}
