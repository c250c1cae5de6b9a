// A bundle for the host's tests: one library carrying three delayed DeferredService components.
// Alpha and Beta register a real handler for their message type when activated, so that each
// is activated by its own first message only; Broken throws from its constructor, so its
// creation fails every time it is attempted.
#include <array>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <tuple>
#include <typeinfo>
#include <utility>

#include <Poco/JSON/Object.h>
#include <cppmicroservices/BundleInitialization.h>
#include <cppmicroservices/GlobalConfig.h>
#include <cppmicroservices/servicecomponent/ComponentContext.hpp>
#include <cppmicroservices/servicecomponent/detail/ComponentInstanceImpl.hpp>

#include <connector/Address.h>
#include <connector/Context.h>
#include <connector/Future.h>
#include <connector/Message.h>
#include <connector/ServiceProvider.h>
#include <connector/common/DeferredService.h>
#include <connector/detail/Visibility.h>
#include <connector/json/JsonSerializer.h>

// Belongs in the library once: it defines the function through which the framework sets the bundle
// context.
CPPMICROSERVICES_INITIALIZE_BUNDLE

namespace twins {

// One message class per component, so that the host's output names the class that was made.
template <int Tag>
class CONNECTOR_VISIBLE TwinMessage final : public connector::Message {
 public:
  connector::Future<std::unique_ptr<connector::Message>> deliverTo(
      std::shared_ptr<connector::ServiceProvider>, std::unique_ptr<connector::Message>&&,
      connector::Address&&, std::shared_ptr<connector::Context>&&) override {
    // The caller receives a future that has already failed, not an exception.
    return connector::makeFailedFuture<std::unique_ptr<connector::Message>>(
        std::invalid_argument("a test message is not addressed to a connector service"));
  }
};
using AlphaMessage = TwinMessage<1>;
using BetaMessage = TwinMessage<2>;

// The converters carry no content in either direction: a message becomes an empty object, and
// fromJson makes a default message whatever the JSON holds.
template <class M>
Poco::JSON::Object::Ptr toJson(const std::unique_ptr<connector::Message>&) {
  return new Poco::JSON::Object;
}

template <class M>
std::unique_ptr<connector::Message> fromJson(Poco::JSON::Object::Ptr) {
  return std::make_unique<M>();
}

// Keeps one message type registered while the component is active. Registering and deregistering
// use the same stored name, so the two calls cannot disagree. The typeid and both converters come
// from M, which is why Alpha and Beta need distinct message classes.
template <class M>
class Twin : public connector::common::DeferredService {
 public:
  Twin(std::shared_ptr<connector::json::JsonSerializer> jsonSerializer, std::string twinName)
      : serializer(std::move(jsonSerializer)), name(std::move(twinName)) {}

  void Activate(const std::shared_ptr<cppmicroservices::service::component::ComponentContext>&) {
    serializer->registerType(name, typeid(M), toJson<M>, fromJson<M>);
  }
  void Deactivate(const std::shared_ptr<cppmicroservices::service::component::ComponentContext>&) {
    serializer->deregisterType(name);
  }

 private:
  std::shared_ptr<connector::json::JsonSerializer> serializer;
  std::string name;
};

class Alpha final : public Twin<AlphaMessage> {
 public:
  explicit Alpha(std::shared_ptr<connector::json::JsonSerializer> jsonSerializer)
      : Twin(std::move(jsonSerializer), "connector/v1/alpha") {}
};

class Beta final : public Twin<BetaMessage> {
 public:
  explicit Beta(std::shared_ptr<connector::json::JsonSerializer> jsonSerializer)
      : Twin(std::move(jsonSerializer), "twins/beta") {}
};

// The constructor takes a serializer only to match the signature that Instance declares. Since it
// throws, no object comes into being and there is nothing to activate.
class Broken final : public connector::common::DeferredService {
 public:
  explicit Broken(std::shared_ptr<connector::json::JsonSerializer>) {
    throw std::runtime_error("twins::Broken refuses to be created");
  }
};

}  // namespace twins

namespace {

namespace scd = cppmicroservices::service::component::detail;

// The tuple lists the interface the component provides, and the last argument is the type its
// constructor receives. If a constructor's parameters change, this list and the names in make must
// change together.
template <class T>
using Instance = scd::ComponentInstanceImpl<T, std::tuple<connector::common::DeferredService>,
                                            std::shared_ptr<connector::json::JsonSerializer>>;

// Makes the wrapper, not the component: only the name of the reference is given here, no
// serializer. The array holds one name because Instance declares one constructor argument.
template <class T>
scd::ComponentInstance* make() {
  // With nothrow, exhausted memory gives a null result instead of an exception leaving a C
  // function.
  return new (std::nothrow) Instance<T>(std::array<std::string, 1>{"JsonSerializer"});
}

}  // namespace

// The factory pair is looked up by symbol name, so extern "C" keeps it unmangled and twins::Alpha
// is spelled twins_Alpha. Renaming the component means renaming both functions and its manifest
// entry.
extern "C" US_ABI_EXPORT scd::ComponentInstance* NewInstance_twins_Alpha() {
  return make<twins::Alpha>();
}
// Frees in this library what make allocated in it; a null instance is harmless to delete.
extern "C" US_ABI_EXPORT void DeleteInstance_twins_Alpha(scd::ComponentInstance* instance) {
  delete instance;
}
extern "C" US_ABI_EXPORT scd::ComponentInstance* NewInstance_twins_Beta() {
  return make<twins::Beta>();
}
extern "C" US_ABI_EXPORT void DeleteInstance_twins_Beta(scd::ComponentInstance* instance) {
  delete instance;
}
// Making the wrapper does not run the constructor of Broken; its exception comes later, when the
// component itself is built.
extern "C" US_ABI_EXPORT scd::ComponentInstance* NewInstance_twins_Broken() {
  return make<twins::Broken>();
}
extern "C" US_ABI_EXPORT void DeleteInstance_twins_Broken(scd::ComponentInstance* instance) {
  delete instance;
}
