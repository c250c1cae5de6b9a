#pragma once
// soak::SoakService: the one component of a soak bundle, offered only as the marker
// connector::common::DeferredService. Created lazily by the component runtime when the deferred
// loader first needs one of its two message types; Activate registers the real handlers,
// replacing the placeholders, and Deactivate withdraws them. Every handler call is counted in
// soak::ConversionLedger. The runtime serialises Activate and Deactivate; the handlers run on any
// thread. The constructor throws std::invalid_argument without a serializer.
#include <memory>

#include <cppmicroservices/servicecomponent/ComponentContext.hpp>

#include <connector/common/DeferredService.h>
#include <connector/json/JsonSerializer.h>

namespace soak {

class SoakService final : public connector::common::DeferredService {
 public:
  explicit SoakService(std::shared_ptr<connector::json::JsonSerializer> serializer);

  void Activate(const std::shared_ptr<cppmicroservices::service::component::ComponentContext>&);
  void Deactivate(const std::shared_ptr<cppmicroservices::service::component::ComponentContext>&);

 private:
  std::shared_ptr<connector::json::JsonSerializer> serializer;
};

}  // namespace soak
