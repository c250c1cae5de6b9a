#include "cppmicroservices/ServiceRegistrationBase.h"

#include "ServiceRegistrationBasePrivate.h"
#include "ServiceRegistry.h"
#include "bundle/CoreContext.h"
#include "util/HandleAccess.h"

#include "cppmicroservices/Constants.h"

#include <stdexcept>
#include <utility>

namespace cppmicroservices {

namespace {
void CheckHandle(std::shared_ptr<ServiceRegistrationBasePrivate> const& d) {
  if (!d) {
    throw std::logic_error("ServiceRegistrationBase object invalid");
  }
}
[[noreturn]] void ThrowUnregistered() {
  throw std::logic_error("Service is unregistered");
}
}  // namespace

ServiceRegistrationBase::ServiceRegistrationBase() = default;
ServiceRegistrationBase::ServiceRegistrationBase(std::shared_ptr<ServiceRegistrationBasePrivate> p)
    : d(std::move(p)) {}
ServiceRegistrationBase::ServiceRegistrationBase(ServiceRegistrationBase const& reg) = default;
ServiceRegistrationBase::ServiceRegistrationBase(ServiceRegistrationBase&& reg) noexcept = default;
ServiceRegistrationBase::~ServiceRegistrationBase() = default;
ServiceRegistrationBase& ServiceRegistrationBase::operator=(ServiceRegistrationBase const& reg) =
    default;
ServiceRegistrationBase& ServiceRegistrationBase::operator=(
    ServiceRegistrationBase&& reg) noexcept = default;

ServiceRegistrationBase& ServiceRegistrationBase::operator=(std::nullptr_t) {
  d.reset();
  return *this;
}

ServiceRegistrationBase::operator bool() const {
  return static_cast<bool>(d);
}

ServiceReferenceBase ServiceRegistrationBase::GetReference(std::string const& interfaceId) const {
  CheckHandle(d);
  if (!d->IsAvailable()) {
    ThrowUnregistered();
  }
  ServiceReferenceBase ref = detail::HandleAccess::MakeReference(d, std::string());
  if (!interfaceId.empty() && ref.IsConvertibleTo(interfaceId)) {
    detail::HandleAccess::SetInterfaceId(ref, interfaceId);
  }
  return ref;
}

void ServiceRegistrationBase::SetProperties(ServiceProperties const& properties) {
  CheckHandle(d);
  std::shared_ptr<AnyMap> props = detail::MakeServiceProperties(properties);
  {
    std::shared_ptr<AnyMap const> current = d->Properties();
    for (std::string const* key :
         {&Constants::OBJECTCLASS, &Constants::SERVICE_ID, &Constants::SERVICE_SCOPE}) {
      (*props)[*key] = current->at(*key);
    }
  }
  std::shared_ptr<AnyMap const> previous = d->ReplaceProperties(props);
  if (!previous) {
    ThrowUnregistered();
  }
  if (std::shared_ptr<detail::CoreContext> core = d->core.lock()) {
    core->listeners.ServiceChanged(ServiceEvent::SERVICE_MODIFIED, d, previous.get());
  }
}

void ServiceRegistrationBase::SetProperties(ServiceProperties&& properties) {
  ServiceProperties const& props = properties;
  SetProperties(props);
}

void ServiceRegistrationBase::Unregister() {
  CheckHandle(d);
  if (!d->BeginUnregister()) {
    ThrowUnregistered();
  }
  // Listeners still see (and may get) the service while it is unregistering.
  if (std::shared_ptr<detail::CoreContext> core = d->core.lock()) {
    core->listeners.ServiceChanged(ServiceEvent::SERVICE_UNREGISTERING, d);
    core->registry.Remove(*d);
  }
  d->FinishUnregister();
}

bool ServiceRegistrationBase::operator<(ServiceRegistrationBase const& o) const {
  return detail::HandleAccess::MakeReference(d, std::string()) <
         detail::HandleAccess::MakeReference(o.d, std::string());
}

bool ServiceRegistrationBase::operator==(ServiceRegistrationBase const& registration) const {
  return d == registration.d;
}

}  // namespace cppmicroservices
