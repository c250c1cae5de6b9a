/*
 * Two service components that each register a test message type with the JSON serializer on
 * activation and withdraw it on deactivation. They differ in how they reach the serializer: one
 * looks it up through its component context, the other receives it through its constructor and a
 * bind method. Either throws from Activate, before registering anything, when the serializer did
 * not arrive as expected.
 */
#include "Generated.h"

#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>

#include <Poco/JSON/Object.h>
#include <cppmicroservices/BundleContext.h>

#include <connector/Address.h>
#include <connector/Context.h>
#include <connector/Future.h>
#include <connector/Message.h>
#include <connector/ServiceProvider.h>
#include <connector/detail/Visibility.h>

namespace generated {

namespace {

// Each Tag yields a class with its own typeid, so the two components register separate message
// types.
template <int Tag>
class CONNECTOR_VISIBLE GeneratedMessage final : public connector::Message {
 public:
  connector::Future<std::unique_ptr<connector::Message>> deliverTo(
      std::shared_ptr<connector::ServiceProvider>, std::unique_ptr<connector::Message>&&,
      connector::Address&&, std::shared_ptr<connector::Context>&&) override {
    return connector::makeFailedFuture<std::unique_ptr<connector::Message>>(
        std::invalid_argument("a test message is not addressed to a connector service"));
  }
};

// M only gives each message class a function of its own; the message is ignored and the object
// stays empty.
template <class M>
Poco::JSON::Object::Ptr toJson(const std::unique_ptr<connector::Message>&) {
  return new Poco::JSON::Object;
}

template <class M>
std::unique_ptr<connector::Message> fromJson(Poco::JSON::Object::Ptr) {
  return std::make_unique<M>();
}

constexpr const char* kContextType = "generated/context";
constexpr const char* kInjectedType = "generated/injected";

}  // namespace

void FromContext::Activate(const ComponentContextPtr& context) {
  cppmicroservices::BundleContext bundleContext = context->GetBundleContext();
  const auto reference = bundleContext.GetServiceReference<connector::json::JsonSerializer>();
  serializer = reference ? bundleContext.GetService(reference) : nullptr;
  if (!serializer) {
    throw std::runtime_error("no JSON serializer in the bundle context");
  }
  serializer->registerType(kContextType, typeid(GeneratedMessage<1>), toJson<GeneratedMessage<1>>,
                           fromJson<GeneratedMessage<1>>);
}

void FromContext::Deactivate(const ComponentContextPtr&) {
  serializer->deregisterType(kContextType);
}

InjectedImpl::InjectedImpl(SerializerPtr jsonSerializer, std::vector<SerializerPtr> all)
    : serializer(std::move(jsonSerializer)), everyone(std::move(all)) {}

void InjectedImpl::BindWatched(const SerializerPtr& service) {
  watched = service;
}

void InjectedImpl::UnbindWatched(const SerializerPtr& service) {
  // Unbinding a replaced service must not clear its successor: after bind A, bind B, unbind A,
  // watched is still B.
  if (watched == service) {
    watched.reset();
  }
}

void InjectedImpl::Activate(const ComponentContextPtr&) {
  // The size is tested before front(), which is undefined on an empty vector. All three routes
  // must have delivered the same serializer, so BindWatched has to run before activation.
  if (!serializer || everyone.size() != 1 || everyone.front() != serializer ||
      watched != serializer) {
    throw std::runtime_error("the generated factory did not hand over the references");
  }
  serializer->registerType(kInjectedType, typeid(GeneratedMessage<2>), toJson<GeneratedMessage<2>>,
                           fromJson<GeneratedMessage<2>>);
}

void InjectedImpl::Deactivate(const ComponentContextPtr&) {
  serializer->deregisterType(kInjectedType);
}

}  // namespace generated
