// Starts the installed runtime and bundle and checks that the bundle's services come up: exits 0
// when the serializer answers and both providers are registered, 1 otherwise.
#include <chrono>
#include <exception>
#include <iostream>
#include <memory>

#include <Poco/JSON/Object.h>
#include <cppmicroservices/Bundle.h>
#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/Framework.h>
#include <cppmicroservices/FrameworkEvent.h>
#include <cppmicroservices/FrameworkFactory.h>

#include <connector/ServiceProvider.h>
#include <connector/json/JsonSerializer.h>
#include <foundation/cppmicroservices/Framework.h>

int main() {
  auto framework = std::make_shared<cppmicroservices::Framework>(
      cppmicroservices::FrameworkFactory().NewFramework());
  int status = 1;
  try {
    framework->Start();
    foundation::cppmicroservices::setFramework(framework);
    auto context = framework->GetBundleContext();
    for (const char* path : {DECLARATIVE_SERVICES_FILE, BUNDLE_FILE}) {
      for (auto& bundle : context.InstallBundles(path)) {
        bundle.Start();
      }
    }
    const auto reference = context.GetServiceReference<connector::json::JsonSerializer>();
    const auto serializer = reference ? context.GetService(reference) : nullptr;
    const auto providers = context.GetServiceReferences<connector::ServiceProvider>();
    if (serializer && providers.size() == 2) {
      // A round trip through the installed serializer library.
      serializer->registerType(
          "consumer/Probe", typeid(void),
          [](const connector::json::JsonSerializer::MessagePtr&) {
            return Poco::JSON::Object::Ptr(new Poco::JSON::Object);
          },
          [](Poco::JSON::Object::Ptr) { return connector::json::JsonSerializer::MessagePtr(); });
      status = serializer->getNamesOfType(typeid(void)).size() == 1 ? 0 : 1;
    }
    std::cout << "serializer " << (serializer ? "found" : "missing") << ", " << providers.size()
              << " providers\n";
  } catch (const std::exception& e) {
    std::cerr << "consumer_host: " << e.what() << "\n";
  }
  framework->Stop();
  framework->WaitForStop(std::chrono::milliseconds::zero());
  foundation::cppmicroservices::clearFramework();
  return status;
}
