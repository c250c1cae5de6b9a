// Out-of-line members of the ServiceComponent types, so that their vtables and type information
// exist once, in usServiceComponent, for the runtime and every bundle alike.

#include "cppmicroservices/servicecomponent/ComponentConstants.hpp"
#include "cppmicroservices/servicecomponent/ComponentContext.hpp"
#include "cppmicroservices/servicecomponent/ComponentException.hpp"
#include "cppmicroservices/servicecomponent/detail/ComponentInstance.hpp"

namespace cppmicroservices::service::component {

ComponentContext::~ComponentContext() noexcept = default;
ComponentException::~ComponentException() noexcept = default;

namespace ComponentConstants {
const std::string SERVICE_COMPONENT = "scr";
const std::string COMPONENT_NAME = "component.name";
const std::string COMPONENT_ID = "component.id";
}  // namespace ComponentConstants

namespace detail {
ComponentInstance::ComponentInstance() noexcept = default;
ComponentInstance::~ComponentInstance() noexcept = default;
}  // namespace detail

}  // namespace cppmicroservices::service::component
