#include "cppmicroservices/ServiceReferenceBase.h"

#include "ServiceRegistrationBasePrivate.h"
#include "bundle/BundlePrivate.h"
#include "bundle/CoreContext.h"

#include "cppmicroservices/Bundle.h"

#include <functional>
#include <utility>

namespace cppmicroservices {

ServiceReferenceBase::ServiceReferenceBase() = default;
ServiceReferenceBase::ServiceReferenceBase(std::shared_ptr<ServiceRegistrationBasePrivate> r,
                                           std::string id)
    : reg(std::move(r)), interfaceId(std::move(id)) {}
ServiceReferenceBase::ServiceReferenceBase(ServiceReferenceBase const& ref) = default;
ServiceReferenceBase::ServiceReferenceBase(ServiceReferenceBase&& ref) noexcept = default;
ServiceReferenceBase::~ServiceReferenceBase() = default;
ServiceReferenceBase& ServiceReferenceBase::operator=(ServiceReferenceBase const& ref) = default;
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

Any ServiceReferenceBase::GetProperty(std::string const& key) const {
  if (!reg) {
    return Any();
  }
  std::shared_ptr<AnyMap const> props = reg->Properties();
  auto it = props->find(key);
  return it == props->end() ? Any() : it->second;
}

void ServiceReferenceBase::GetPropertyKeys(std::vector<std::string>& keys) const {
  if (!reg) {
    return;
  }
  std::shared_ptr<AnyMap const> props = reg->Properties();
  for (auto const& entry : *props) {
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
  for (auto const& b : reg->UsingBundles()) {
    result.push_back(core->MakeBundle(b));
  }
  return result;
}

std::string ServiceReferenceBase::GetInterfaceId() const {
  return interfaceId;
}

bool ServiceReferenceBase::IsConvertibleTo(std::string const& interfaceid) const {
  if (!reg) {
    return false;
  }
  for (std::string const& clazz : reg->classes) {
    if (clazz == interfaceid) {
      return true;
    }
  }
  return false;
}

void ServiceReferenceBase::SetInterfaceId(std::string const& id) {
  interfaceId = id;
}

bool ServiceReferenceBase::operator<(ServiceReferenceBase const& reference) const {
  if (!reg || !reference.reg) {
    return !reg && reference.reg;
  }
  int const r1 = reg->Ranking();
  int const r2 = reference.reg->Ranking();
  if (r1 != r2) {
    return r1 < r2;
  }
  return reg->id > reference.reg->id;
}

bool ServiceReferenceBase::operator==(ServiceReferenceBase const& reference) const {
  return reg == reference.reg;
}

std::size_t ServiceReferenceBase::Hash() const {
  return std::hash<ServiceRegistrationBasePrivate const*>()(reg.get());
}

}  // namespace cppmicroservices
