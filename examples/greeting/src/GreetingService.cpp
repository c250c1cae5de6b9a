/*
 * Ties the registration of both greeting types to the component's active time by filling and
 * emptying `types`.
 */
#include "GreetingService.h"

#include <typeinfo>
#include <vector>

#include "GreetingJson.h"
#include "greeting/Farewell.h"
#include "greeting/Hello.h"

namespace example::greeting {

void GreetingService::Activate(
    const std::shared_ptr<cppmicroservices::service::component::ComponentContext>& context) {
  // emplace() first destroys a registration still held; if building the new one throws, `types`
  // stays empty and a later reset() does nothing.
  types.emplace(context->GetBundleContext(),
                std::vector<connector::json::TypeHandlers>{
                    {Hello::kTypeName, typeid(Hello), helloToJson, helloFromJson},
                    {Farewell::kTypeName, typeid(Farewell), farewellToJson, farewellFromJson}});
}

void GreetingService::Deactivate(
    const std::shared_ptr<cppmicroservices::service::component::ComponentContext>&) {
  types.reset();
}

}  // namespace example::greeting
