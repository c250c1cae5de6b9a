// Component factories and the bundle-context setter. The template arguments mirror the manifest:
// provided interfaces as listed under "service"/"interfaces", then one injected reference type per
// entry of "references", whose names the instance uses to locate the services.
#include <array>
#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <cppmicroservices/servicecomponent/detail/ComponentInstanceImpl.hpp>

#include <connector/ServiceProvider.h>
#include <connector/json/JsonDeserializerServiceProvider.h>
#include <connector/json/JsonSerializer.h>
#include <connector/json/JsonSerializerImpl.h>
#include <connector/json/JsonSerializerServiceProvider.h>

#include "BundleEntryPoints.h"
#include "JsonSerializationDeferredLoader.h"

namespace {

namespace scd = cppmicroservices::service::component::detail;

// Written as the real runtime's template takes it, so this file builds against either framework.
using SerializerReference = std::shared_ptr<connector::json::JsonSerializer>;

using SerializerInstance = scd::ComponentInstanceImpl<connector::json::JsonSerializerImpl,
                                                      std::tuple<connector::json::JsonSerializer>>;
using DeferredLoaderInstance =
    scd::ComponentInstanceImpl<connector::json::JsonSerializationDeferredLoader, std::tuple<void>,
                               SerializerReference>;
using SerializeProviderInstance =
    scd::ComponentInstanceImpl<connector::json::JsonSerializerServiceProvider,
                               std::tuple<connector::ServiceProvider>, SerializerReference>;
using DeserializeProviderInstance =
    scd::ComponentInstanceImpl<connector::json::JsonDeserializerServiceProvider,
                               std::tuple<connector::ServiceProvider>, SerializerReference>;

// No component of this bundle has bind or unbind methods: references arrive through the
// constructor only.
template <class Impl>
using NoBinders = std::vector<std::shared_ptr<scd::Binder<Impl>>>;

// Only a failed allocation yields null; a throwing constructor frees the memory and the exception
// reaches the runtime, as it would from any other factory.
template <class Instance, class... Args>
scd::ComponentInstance* makeInstance(Args&&... args) {
  return new (std::nothrow) Instance(std::forward<Args>(args)...);
}

std::array<std::string, 1> serializerReferenceNames() {
  return {{"JsonSerializer"}};
}

// Written by the framework, read by nothing in the bundle: the loader takes its context from its
// component context, the watcher from the host's framework.
std::atomic<cppmicroservices::BundleContextPrivate*> bundleContext{nullptr};

}  // namespace

extern "C" {

scd::ComponentInstance* NewInstance_connector_json_JsonSerializerImpl() {
  return makeInstance<SerializerInstance>(std::array<std::string, 0>{},
                                          NoBinders<connector::json::JsonSerializerImpl>{});
}

void DeleteInstance_connector_json_JsonSerializerImpl(scd::ComponentInstance* instance) {
  delete instance;
}

scd::ComponentInstance* NewInstance_connector_json_JsonSerializationDeferredLoader() {
  return makeInstance<DeferredLoaderInstance>(
      serializerReferenceNames(), NoBinders<connector::json::JsonSerializationDeferredLoader>{});
}

void DeleteInstance_connector_json_JsonSerializationDeferredLoader(
    scd::ComponentInstance* instance) {
  delete instance;
}

scd::ComponentInstance* NewInstance_connector_json_JsonSerializerServiceProvider() {
  return makeInstance<SerializeProviderInstance>(
      serializerReferenceNames(), NoBinders<connector::json::JsonSerializerServiceProvider>{});
}

void DeleteInstance_connector_json_JsonSerializerServiceProvider(scd::ComponentInstance* instance) {
  delete instance;
}

scd::ComponentInstance* NewInstance_connector_json_JsonDeserializerServiceProvider() {
  return makeInstance<DeserializeProviderInstance>(
      serializerReferenceNames(), NoBinders<connector::json::JsonDeserializerServiceProvider>{});
}

void DeleteInstance_connector_json_JsonDeserializerServiceProvider(
    scd::ComponentInstance* instance) {
  delete instance;
}

void _us_set_bundle_context_instance_com_quillmark_connectorjsonactivator(
    cppmicroservices::BundleContextPrivate* context) {
  bundleContext.exchange(context, std::memory_order_seq_cst);
}

}  // extern "C"
