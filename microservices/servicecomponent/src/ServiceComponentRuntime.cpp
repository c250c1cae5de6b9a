// The introspection interface's destructor, so that its vtable and type information exist once,
// in usServiceComponent, for the runtime and its clients alike.

#include "cppmicroservices/servicecomponent/runtime/ServiceComponentRuntime.hpp"

namespace cppmicroservices::service::component::runtime {

ServiceComponentRuntime::~ServiceComponentRuntime() noexcept = default;

}  // namespace cppmicroservices::service::component::runtime
