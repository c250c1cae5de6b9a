/*
 * Implements the handle that client code holds on one registered service: a shared pointer to the
 * service's record plus an interface name. Queries go on to the record, which takes its own lock
 * where one is needed, so the handle keeps no copy of the service's data. Holding a handle keeps
 * the record alive, but not the bundle or the framework, which are reached through weak pointers.
 * An empty handle answers with empty values rather than throwing.
 */
#include "cppmicroservices/ServiceReferenceBase.h"

#include <functional>
#include <utility>

#include "PreparedRegistration.h"
#include "ServiceRegistrationBasePrivate.h"
#include "bundle/BundlePrivate.h"
#include "bundle/CoreContext.h"
#include "cppmicroservices/Bundle.h"

namespace cppmicroservices {

ServiceReferenceBase::ServiceReferenceBase() = default;
ServiceReferenceBase::ServiceReferenceBase(std::shared_ptr<ServiceRegistrationBasePrivate> r,
                                           std::string id)
    : reg(std::move(r)), interfaceId(std::move(id)) {}
ServiceReferenceBase::ServiceReferenceBase(const ServiceReferenceBase& ref) = default;
ServiceReferenceBase::ServiceReferenceBase(ServiceReferenceBase&& ref) noexcept = default;
ServiceReferenceBase::~ServiceReferenceBase() = default;
ServiceReferenceBase& ServiceReferenceBase::operator=(const ServiceReferenceBase& ref) = default;
ServiceReferenceBase& ServiceReferenceBase::operator=(ServiceReferenceBase&& ref) noexcept =
    default;

ServiceReferenceBase& ServiceReferenceBase::operator=(std::nullptr_t) {
  reg.reset();
  interfaceId.clear();
  return *this;
}

ServiceReferenceBase::operator bool() const {
  return reg && reg->IsAvailable();
}

Any ServiceReferenceBase::GetProperty(const std::string& key) const {
  if (!reg) {
    return Any();
  }
  // The snapshot is held for the whole lookup because SetProperties may swap in another map
  // meanwhile. Unregistering does not clear it, so properties stay readable afterwards.
  std::shared_ptr<const AnyMap> props = reg->Properties();
  auto it = props->find(key);
  return it == props->end() ? Any() : detail::StoredValue(it->second);
}

void ServiceReferenceBase::GetPropertyKeys(std::vector<std::string>& keys) const {
  if (!reg) {
    return;
  }
  std::shared_ptr<const AnyMap> props = reg->Properties();
  for (const auto& entry : *props) {
    keys.push_back(entry.first);
  }
}

std::vector<std::string> ServiceReferenceBase::GetPropertyKeys() const {
  std::vector<std::string> keys;
  GetPropertyKeys(keys);
  return keys;
}

Bundle ServiceReferenceBase::GetBundle() const {
  if (!reg || !reg->IsAvailable()) {
    return Bundle();
  }
  // Either weak pointer may have expired, so both are checked; a default Bundle is the answer when
  // one has.
  std::shared_ptr<detail::CoreContext> core = reg->core.lock();
  std::shared_ptr<BundlePrivate> b = reg->bundle.lock();
  return core && b ? core->MakeBundle(b) : Bundle();
}

std::vector<Bundle> ServiceReferenceBase::GetUsingBundles() const {
  std::vector<Bundle> result;
  if (!reg) {
    return result;
  }
  std::shared_ptr<detail::CoreContext> core = reg->core.lock();
  if (!core) {
    return result;
  }
  for (const auto& b : reg->UsingBundles()) {
    result.push_back(core->MakeBundle(b));
  }
  return result;
}

std::string ServiceReferenceBase::GetInterfaceId() const {
  return interfaceId;
}

bool ServiceReferenceBase::IsConvertibleTo(const std::string& interfaceid) const {
  if (!reg) {
    return false;
  }
  // Exact match on names as the registry stores them, without a leading "::": "a::B" matches where
  // "::a::B" does not.
  for (const std::string& clazz : reg->classes) {
    if (clazz == interfaceid) {
      return true;
    }
  }
  return false;
}

void ServiceReferenceBase::SetInterfaceId(const std::string& id) {
  interfaceId = id;
}

bool ServiceReferenceBase::operator<(const ServiceReferenceBase& reference) const {
  if (!reg || !reference.reg) {
    // Empty references sort before all others and are equivalent to each other.
    return !reg && reference.reg;
  }
  const int r1 = reg->Ranking();
  const int r2 = reference.reg->Ranking();
  if (r1 != r2) {
    return r1 < r2;
  }
  // On equal ranking the older service, with the lower id, is the greater one: at ranking 0, id 7
  // < id 3. ServiceRegistry::Get lists the greatest first.
  return reg->id > reference.reg->id;
}

bool ServiceReferenceBase::operator==(const ServiceReferenceBase& reference) const {
  return reg == reference.reg;
}

std::size_t ServiceReferenceBase::Hash() const {
  // The interface id is left out here as it is in operator==, so equal references hash alike.
  return std::hash<const ServiceRegistrationBasePrivate*>()(reg.get());
}

}  // namespace cppmicroservices
