/*
 * Hands a service's objects to one bundle and ties their lifetime to the pointers the caller
 * holds. Both getters go through Objects(), which checks the bundle context and then asks the
 * registration record for either a counted, shared object or a fresh prototype. The record answers
 * with an interface map whose deleter gives the object back, so GetService() has to pass on that
 * ownership along with the one interface it picks.
 */
#include "cppmicroservices/ServiceObjects.h"

#include <stdexcept>

#include "ServiceRegistrationBasePrivate.h"
#include "bundle/BundleContextPrivate.h"
#include "bundle/BundlePrivate.h"
#include "util/HandleAccess.h"

namespace cppmicroservices {

class ServiceObjectsBasePrivate {
 public:
  ServiceObjectsBasePrivate(std::shared_ptr<BundleContextPrivate> ctx, ServiceReferenceBase ref)
      : context(std::move(ctx)), reference(std::move(ref)) {}

  InterfaceMapConstPtr Objects() const {
    if (!context) {
      throw IllegalStateException("The bundle context is no longer valid");
    }
    const std::shared_ptr<BundlePrivate> getter = context->CheckValid();
    if (!reference) {
      return nullptr;
    }
    const auto& reg = detail::HandleAccess::Private(reference);
    // The factory's own type decides, not the service.scope property, which the registering code
    // may set itself. A service without a factory gives a null cast here and takes the Acquire()
    // path.
    if (dynamic_cast<PrototypeServiceFactory*>(reg->factory.get()) != nullptr) {
      return reg->AcquirePrototype(getter);
    }
    return reg->Acquire(getter);
  }

  const std::shared_ptr<BundleContextPrivate> context;
  const ServiceReferenceBase reference;
};

ServiceObjectsBase::ServiceObjectsBase(const std::shared_ptr<BundleContextPrivate>& context,
                                       const ServiceReferenceBase& reference) {
  if (!reference) {
    throw std::invalid_argument("The service reference is invalid");
  }
  d = std::make_unique<ServiceObjectsBasePrivate>(context, reference);
}

ServiceObjectsBase::ServiceObjectsBase(ServiceObjectsBase&& other) noexcept = default;
ServiceObjectsBase& ServiceObjectsBase::operator=(ServiceObjectsBase&& other) noexcept = default;
ServiceObjectsBase::~ServiceObjectsBase() = default;

std::shared_ptr<void> ServiceObjectsBase::GetService() const {
  InterfaceMapConstPtr objects = d->Objects();
  // Returning `entry` itself would end the use as soon as `objects` goes out of scope, so the
  // result below shares ownership with the map instead. When nothing is found, that early release
  // is what is wanted.
  std::shared_ptr<void> entry = ExtractInterface(objects, d->reference.GetInterfaceId());
  if (!entry) {
    return nullptr;
  }
  // The object stays in use as long as any copy of the returned pointer.
  return std::shared_ptr<void>(objects, entry.get());
}

InterfaceMapConstPtr ServiceObjectsBase::GetServiceInterfaceMap() const {
  return d->Objects();
}

ServiceReferenceBase ServiceObjectsBase::GetReference() const {
  return d->reference;
}

ServiceObjects<void>::ServiceObjects(const std::shared_ptr<BundleContextPrivate>& context,
                                     const ServiceReferenceU& reference)
    : ServiceObjectsBase(context, reference) {}
ServiceObjects<void>::ServiceObjects(ServiceObjects&& other) noexcept = default;
ServiceObjects<void>& ServiceObjects<void>::operator=(ServiceObjects&& other) noexcept = default;

InterfaceMapConstPtr ServiceObjects<void>::GetService() const {
  return GetServiceInterfaceMap();
}

ServiceReferenceU ServiceObjects<void>::GetServiceReference() const {
  return GetReference();
}

}  // namespace cppmicroservices
