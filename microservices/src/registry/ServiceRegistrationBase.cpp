/*
 * Implements the handle through which registering code refers to, changes and withdraws its
 * service. Copies of a handle share one record, whose lock decides whether a change is still
 * allowed; listeners are told only after the record has accepted it. The record holds the
 * framework weakly, so the announcement is skipped once the framework is gone.
 */
#include "cppmicroservices/ServiceRegistrationBase.h"

#include <stdexcept>
#include <utility>

#include "ServiceRegistrationBasePrivate.h"
#include "ServiceRegistry.h"
#include "bundle/CoreContext.h"
#include "cppmicroservices/Constants.h"
#include "util/HandleAccess.h"

namespace cppmicroservices {

namespace {
void CheckHandle(const std::shared_ptr<ServiceRegistrationBasePrivate>& d) {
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
ServiceRegistrationBase::ServiceRegistrationBase(const ServiceRegistrationBase& reg) = default;
ServiceRegistrationBase::ServiceRegistrationBase(ServiceRegistrationBase&& reg) noexcept = default;
ServiceRegistrationBase::~ServiceRegistrationBase() = default;
ServiceRegistrationBase& ServiceRegistrationBase::operator=(const ServiceRegistrationBase& reg) =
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

ServiceReferenceBase ServiceRegistrationBase::GetReference(const std::string& interfaceId) const {
  CheckHandle(d);
  if (!d->IsAvailable()) {
    ThrowUnregistered();
  }
  // Starts without an interface id and sets it only if the service converts to it, so an unknown
  // interface yields a reference with an empty id, not an error. This also works while the service
  // is unregistering, as IsAvailable() turns false only in FinishUnregister().
  ServiceReferenceBase ref = detail::HandleAccess::MakeReference(d, std::string());
  if (!interfaceId.empty() && ref.IsConvertibleTo(interfaceId)) {
    detail::HandleAccess::SetInterfaceId(ref, interfaceId);
  }
  return ref;
}

void ServiceRegistrationBase::SetProperties(const ServiceProperties& properties) {
  CheckHandle(d);
  std::shared_ptr<AnyMap> props = detail::MakeServiceProperties(properties);
  {
    // Registration fixed these three keys, so values the caller passes for them are overwritten.
    // Reading them ahead of the swap loses nothing: a concurrent SetProperties() carries over the
    // same values.
    std::shared_ptr<const AnyMap> current = d->Properties();
    for (const std::string* key :
         {&Constants::OBJECTCLASS, &Constants::SERVICE_ID, &Constants::SERVICE_SCOPE}) {
      (*props)[*key] = current->at(*key);
    }
  }
  // The state check and the swap share one lock, so null comes back from the moment
  // BeginUnregister() succeeds, even while the unregistering listeners still run.
  std::shared_ptr<const AnyMap> previous = d->ReplaceProperties(props);
  if (!previous) {
    ThrowUnregistered();
  }
  if (std::shared_ptr<detail::CoreContext> core = d->core.lock()) {
    core->listeners.ServiceChanged(ServiceEvent::SERVICE_MODIFIED, d, previous.get());
  }
}

void ServiceRegistrationBase::SetProperties(ServiceProperties&& properties) {
  const ServiceProperties& props = properties;
  SetProperties(props);
}

void ServiceRegistrationBase::Unregister() {
  CheckHandle(d);
  // Of several concurrent calls one gets true and the others throw, so the service is announced
  // and finished once.
  if (!d->BeginUnregister()) {
    ThrowUnregistered();
  }
  // Unlisted before it is announced: a listener added after the announcement went out must not
  // find the service listed, or it would hold one whose departure it never hears of. Those that
  // hear it may still get the service until the announcement is over.
  if (std::shared_ptr<detail::CoreContext> core = d->core.lock()) {
    core->registry.Remove(*d);
    core->listeners.ServiceChanged(ServiceEvent::SERVICE_UNREGISTERING, d);
  }
  // Needed without a core too: it ends the outstanding uses and lets go of the service object.
  d->FinishUnregister();
}

bool ServiceRegistrationBase::operator<(const ServiceRegistrationBase& o) const {
  return detail::HandleAccess::MakeReference(d, std::string()) <
         detail::HandleAccess::MakeReference(o.d, std::string());
}

bool ServiceRegistrationBase::operator==(const ServiceRegistrationBase& registration) const {
  return d == registration.d;
}

}  // namespace cppmicroservices
