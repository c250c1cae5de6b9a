#pragma once
// The nine functions through which the framework and its Declarative Services runtime enter this
// bundle, and the bundle's copy of the context pointer that the framework hands it.
//
// Each NewInstance_* makes a component instance for the runtime, which owns it and releases it
// only through the DeleteInstance_* of the same component. NewInstance_* returns null when the
// allocation fails and lets a std::bad_alloc of the instance's own constructor through;
// DeleteInstance_* ignores null. The factories keep no state and may run on any thread, also
// concurrently. The setter replaces the stored pointer atomically and cannot fail.
//
// These are the library's only exports (the link's version script hides everything else).
#include <cppmicroservices/GlobalConfig.h>
#include <cppmicroservices/servicecomponent/detail/ComponentInstance.hpp>

namespace cppmicroservices {
class BundleContextPrivate;
}

extern "C" {
US_ABI_EXPORT cppmicroservices::service::component::detail::ComponentInstance*
NewInstance_connector_json_JsonSerializerImpl();
US_ABI_EXPORT void DeleteInstance_connector_json_JsonSerializerImpl(
    cppmicroservices::service::component::detail::ComponentInstance* instance);

US_ABI_EXPORT cppmicroservices::service::component::detail::ComponentInstance*
NewInstance_connector_json_JsonSerializationDeferredLoader();
US_ABI_EXPORT void DeleteInstance_connector_json_JsonSerializationDeferredLoader(
    cppmicroservices::service::component::detail::ComponentInstance* instance);

US_ABI_EXPORT cppmicroservices::service::component::detail::ComponentInstance*
NewInstance_connector_json_JsonSerializerServiceProvider();
US_ABI_EXPORT void DeleteInstance_connector_json_JsonSerializerServiceProvider(
    cppmicroservices::service::component::detail::ComponentInstance* instance);

US_ABI_EXPORT cppmicroservices::service::component::detail::ComponentInstance*
NewInstance_connector_json_JsonDeserializerServiceProvider();
US_ABI_EXPORT void DeleteInstance_connector_json_JsonDeserializerServiceProvider(
    cppmicroservices::service::component::detail::ComponentInstance* instance);

US_ABI_EXPORT void _us_set_bundle_context_instance_com_quillmark_connectorjsonactivator(
    cppmicroservices::BundleContextPrivate* context);
}
