#pragma once
// A bundle for the host's tests whose entry points are generated from its manifest
// (qz_add_bundle), one component for each way the generator creates one:
// - generated::FromContext is default-constructed and takes the JSON serializer from its
//   component context's bundle context in Activate, with no reference in the manifest;
// - generated::InjectedImpl (component generated::Injected) gets the serializer as a static
//   reference, every serializer as a 0..n reference, both through its constructor, and a third
//   through the dynamic reference Watched, bound with BindWatched/UnbindWatched.
// Each registers its message type when activated only if it got everything it was to be given,
// so that a conversion of its type proves the generated code handed it over.
#include <memory>
#include <vector>

#include <cppmicroservices/servicecomponent/ComponentContext.hpp>

#include <connector/common/DeferredService.h>
#include <connector/json/JsonSerializer.h>

namespace generated {

using ComponentContextPtr = std::shared_ptr<cppmicroservices::service::component::ComponentContext>;
using SerializerPtr = std::shared_ptr<connector::json::JsonSerializer>;

class FromContext final : public connector::common::DeferredService {
 public:
  void Activate(const ComponentContextPtr& context);
  void Deactivate(const ComponentContextPtr& context);

 private:
  SerializerPtr serializer;
};

class InjectedImpl final : public connector::common::DeferredService {
 public:
  InjectedImpl(SerializerPtr serializer, std::vector<SerializerPtr> everyone);

  void BindWatched(const SerializerPtr& watched);
  void UnbindWatched(const SerializerPtr& watched);
  void Activate(const ComponentContextPtr& context);
  void Deactivate(const ComponentContextPtr& context);

 private:
  SerializerPtr serializer;
  std::vector<SerializerPtr> everyone;
  SerializerPtr watched;
};

}  // namespace generated
