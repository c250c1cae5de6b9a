/*
 * Gives a bundle its access to the framework: properties, other bundles, services and listeners.
 * Calls that reach the framework first run Valid, which throws IllegalStateException once the
 * context has ended, and then forward to the core, its registry or its listeners. A service is
 * handed out together with the bundle's use of it, so dropping the pointer is what ends the use.
 * The functions in the detail namespace serve callers that hold a raw context pointer or want
 * their arguments moved instead of copied.
 */
#include "cppmicroservices/BundleContext.h"

#include <functional>
#include <stdexcept>

#include "BundlePrivate.h"
#include "CoreContext.h"
#include "cppmicroservices/IllegalStateException.h"
#include "cppmicroservices/LDAPFilter.h"
#include "registry/PreparedRegistration.h"
#include "registry/ServiceRegistrationBasePrivate.h"
#include "util/HandleAccess.h"

namespace cppmicroservices {

namespace {
// Returns the bundle's record as a shared pointer, which keeps the record alive for the rest of a
// call that stores it; other callers only want the exception. The answer is a snapshot: another
// thread may stop the bundle right afterwards.
std::shared_ptr<BundlePrivate> Valid(const std::shared_ptr<BundleContextPrivate>& d) {
  if (!d) {
    throw IllegalStateException("The bundle context is no longer valid");
  }
  return d->CheckValid();
}

const std::shared_ptr<ServiceRegistrationBasePrivate>& Target(const ServiceReferenceBase& ref) {
  // An unregistered service's reference is refused as a default constructed one is, with the
  // same text, as on the real framework.
  const auto& reg = detail::HandleAccess::Private(ref);
  if (!ref) {
    throw std::invalid_argument(
        "Default constructed ServiceReference is not a valid input to GetService()");
  }
  return reg;
}
}  // namespace

BundleContext::BundleContext() = default;
BundleContext::BundleContext(std::shared_ptr<detail::CoreContext> core,
                             std::shared_ptr<BundleContextPrivate> priv)
    : c(std::move(core)), d(std::move(priv)) {}

bool BundleContext::operator==(const BundleContext& rhs) const {
  return d == rhs.d;
}
// std::less orders even pointers to unrelated objects, which a plain < does not guarantee. The
// order is by address, so it suits sorted containers but carries no meaning.
bool BundleContext::operator<(const BundleContext& rhs) const {
  return std::less<BundleContextPrivate*>()(d.get(), rhs.d.get());
}
// Answers without throwing, unlike Valid. The bundle is tested too because the context record
// holds it only weakly.
BundleContext::operator bool() const {
  return d && d->valid.load() && !d->bundle.expired();
}
BundleContext& BundleContext::operator=(std::nullptr_t) {
  c.reset();
  d.reset();
  return *this;
}

// An unknown key gives an empty Any, not an exception.
Any BundleContext::GetProperty(const std::string& key) const {
  Valid(d);
  auto it = c->properties.find(key);
  return it == c->properties.end() ? Any() : it->second;
}

AnyMap BundleContext::GetProperties() const {
  Valid(d);
  return c->properties;
}

Bundle BundleContext::GetBundle() const {
  std::shared_ptr<BundlePrivate> b = Valid(d);
  return c->MakeBundle(b);
}

Bundle BundleContext::GetBundle(long id) const {
  Valid(d);
  return c->GetBundle(id);
}

std::vector<Bundle> BundleContext::GetBundles(const std::string& location) const {
  Valid(d);
  return c->GetBundles(location);
}

std::vector<Bundle> BundleContext::GetBundles() const {
  Valid(d);
  return c->GetBundles();
}

// Copies of the properties are left to the registry here; RegisterServiceTakingProperties below
// hands them over as an rvalue instead.
ServiceRegistrationU BundleContext::RegisterService(const InterfaceMapConstPtr& service,
                                                    const ServiceProperties& properties) {
  Valid(d);
  return ServiceRegistrationU(c->registry.RegisterService(*d, service, properties));
}

std::vector<ServiceReferenceU> BundleContext::GetServiceReferences(const std::string& clazz,
                                                                   const std::string& filter) {
  Valid(d);
  LDAPFilter parsed;
  if (!filter.empty()) {
    parsed = LDAPFilter(filter);
  }
  // No filter is passed on as null, not as the default constructed LDAPFilter.
  const LDAPFilter* const matching = filter.empty() ? nullptr : &parsed;
  // The name is copied only to drop a leading "::": most callers ask without one.
  if (clazz.compare(0, 2, "::") == 0) {
    // "::foo::Bar" is looked up as "foo::Bar".
    return c->registry.Get(clazz.substr(2), matching);
  }
  return c->registry.Get(clazz, matching);
}

// Takes the first match, so which of several services is chosen rests on the order in which the
// registry returns them.
ServiceReferenceU BundleContext::GetServiceReference(const std::string& clazz) {
  std::vector<ServiceReferenceU> refs = GetServiceReferences(clazz);
  return refs.empty() ? ServiceReferenceU() : refs.front();
}

std::shared_ptr<void> BundleContext::GetService(const ServiceReferenceBase& reference) {
  std::shared_ptr<BundlePrivate> b = Valid(d);
  InterfaceMapConstPtr objects = Target(reference)->Acquire(b);
  std::shared_ptr<void> entry = ExtractInterface(objects, reference.GetInterfaceId());
  // The service doesn't offer the interface that the reference names. The map from Acquire is
  // dropped on return.
  if (!entry) {
    return nullptr;
  }
  // The use lasts as long as any copy of the returned pointer.
  void* const raw = entry.get();
  // The deleter deletes nothing, since raw belongs to the service; it is there to carry objects.
  // Returning entry itself would keep the service object alive but not the map that stands for
  // this bundle's use.
  return std::shared_ptr<void>(raw, [objects](void*) {});
}

// Returns the whole interface map, so the caller itself holds what the other overload keeps in its
// deleter.
InterfaceMapConstPtr BundleContext::GetService(const ServiceReferenceU& reference) {
  std::shared_ptr<BundlePrivate> b = Valid(d);
  return Target(reference)->Acquire(b);
}

// The context goes along with the delegate because CleanUp removes listeners by their context when
// the bundle stops.
ListenerToken BundleContext::AddServiceListener(const ServiceListener& delegate,
                                                const std::string& filter) {
  Valid(d);
  return detail::HandleAccess::MakeToken(c->listeners.AddServiceListener(d, delegate, filter));
}

ListenerToken BundleContext::AddBundleListener(const BundleListener& delegate) {
  Valid(d);
  return detail::HandleAccess::MakeToken(c->listeners.AddBundleListener(d, delegate));
}

ListenerToken BundleContext::AddFrameworkListener(const FrameworkListener& delegate) {
  Valid(d);
  return detail::HandleAccess::MakeToken(c->listeners.AddFrameworkListener(d, delegate));
}

// An empty token is ignored, but an invalid context throws even then, as that check runs first.
void BundleContext::RemoveListener(ListenerToken token) {
  Valid(d);
  if (token) {
    c->listeners.Remove(detail::HandleAccess::Id(token));
  }
}

std::vector<Bundle> BundleContext::InstallBundles(const std::string& location,
                                                  const AnyMap& bundleManifest) {
  Valid(d);
  return c->InstallBundles(location, bundleManifest);
}

std::shared_ptr<BundleContextPrivate> GetPrivate(const BundleContext& context) {
  return detail::HandleAccess::Private(context);
}

namespace detail {
// Turns the raw pointer that a bundle library holds into a full context. The valid flag is not
// tested: an ended context comes back as a handle that converts to false and throws when used.
BundleContext MakeBundleContext(BundleContextPrivate* d) {
  if (d == nullptr) {
    return BundleContext();
  }
  // Locking weak_from_this gives null where shared_from_this would throw, so a record or core
  // without an owner leads to an empty context.
  std::shared_ptr<BundleContextPrivate> ctx = d->weak_from_this().lock();
  std::shared_ptr<CoreContext> core = d->core.weak_from_this().lock();
  if (!ctx || !core) {
    return BundleContext();
  }
  return HandleAccess::MakeContext(std::move(core), std::move(ctx));
}
}  // namespace detail

namespace detail {
ListenerToken AddServiceListenerTaking(BundleContext& context, ServiceListener&& listener,
                                       const std::string& filter) {
  const std::shared_ptr<BundleContextPrivate>& d = HandleAccess::Private(context);
  // Has to run before d->core is read, since d is null for a default constructed context.
  Valid(d);
  return HandleAccess::MakeToken(
      d->core.listeners.AddServiceListener(d, std::move(listener), filter));
}

ServiceRegistrationU RegisterServiceTakingProperties(BundleContext& context,
                                                     const InterfaceMapConstPtr& service,
                                                     AnyMap&& properties) {
  const std::shared_ptr<BundleContextPrivate>& d = HandleAccess::Private(context);
  Valid(d);
  // The properties are given up only here, so a caller whose context was refused above still has
  // them.
  return ServiceRegistrationU(d->core.registry.RegisterService(*d, service, std::move(properties)));
}
}  // namespace detail

}  // namespace cppmicroservices
