#include "ComponentContextImpl.h"

#include <utility>

#include "cppmicroservices/ServiceInterface.h"
#include "cppmicroservices/servicecomponent/ComponentException.hpp"

namespace cppmicroservices::scrimpl {

using cppmicroservices::service::component::ComponentException;

ComponentContextImpl::ComponentContextImpl(BundleContext context, ServiceProperties props,
                                           const std::vector<BoundReference>& bound,
                                           ServiceReferenceU own, Enabler enable)
    : properties(std::move(props)),
      ownService(std::move(own)),
      enabler(std::move(enable)),
      bundleContext(std::move(context)) {
  for (const auto& ref : bound) {
    Reference located{ref.name, {}};
    for (const auto& serviceRef : ref.services) {
      // Declared outside the try block so that a throw leaves it null, which is then treated like
      // a null result from GetService().
      InterfaceMapConstPtr service;
      try {
        service = bundleContext.GetService(serviceRef);
      } catch (const std::exception&) {
        // Gone since it was bound; the check below decides whether that matters.
      }
      if (service) {
        located.services.push_back({serviceRef, std::move(service)});
      }
    }
    // Losing some services is accepted: if two of three are gone, the third is kept. With none
    // left, an optional reference is still recorded with an empty list, but a mandatory one makes
    // construction fail.
    if (located.services.empty() && !ref.optional) {
      throw ComponentException("The service bound to reference \"" + ref.name +
                               "\" is no longer available");
    }
    references.push_back(std::move(located));
  }
}

void ComponentContextImpl::Invalidate() noexcept {
  // Both locals are declared outside the locked block, so what they take over is destroyed after
  // the mutex is released. A second call swaps empty values and changes nothing.
  std::vector<Reference> released;
  BundleContext context;
  {
    std::lock_guard<std::mutex> hold(mutex);
    valid = false;
    released.swap(references);
    std::swap(context, bundleContext);
  }
  // Released outside the lock: dropping a factory-made service may call back into a runtime.
}

InterfaceMapConstPtr ComponentContextImpl::Acquire(const std::string& refName,
                                                   const ServiceReferenceU& service) {
  BundleContext context;
  {
    std::lock_guard<std::mutex> hold(mutex);
    if (!valid || Find(refName) == nullptr) {
      return nullptr;
    }
    context = bundleContext;
  }
  // Got without the lock: a factory-made service may call back into a runtime.
  InterfaceMapConstPtr got;
  try {
    got = context.GetService(service);
  } catch (const std::exception&) {
    return nullptr;  // gone meanwhile; its departure is the next change
  }
  if (!got) {
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(mutex);
  Reference* ref = valid ? Find(refName) : nullptr;
  if (ref == nullptr) {
    return nullptr;
  }
  ref->services.push_back({service, got});
  return got;
}

InterfaceMapConstPtr ComponentContextImpl::Release(const std::string& refName,
                                                   const ServiceReferenceU& service) {
  std::lock_guard<std::mutex> hold(mutex);
  Reference* ref = Find(refName);
  if (ref == nullptr) {
    return nullptr;
  }
  for (auto it = ref->services.begin(); it != ref->services.end(); ++it) {
    if (it->reference == service) {
      InterfaceMapConstPtr released = std::move(it->service);
      ref->services.erase(it);
      return released;
    }
  }
  return nullptr;
}

std::unordered_map<std::string, Any> ComponentContextImpl::GetProperties() const {
  return std::unordered_map<std::string, Any>(properties.begin(), properties.end());
}

BundleContext ComponentContextImpl::GetBundleContext() const {
  // The copy is made under the lock because Invalidate() swaps this member; afterwards callers get
  // a default-constructed, invalid context.
  std::lock_guard<std::mutex> hold(mutex);
  return bundleContext;
}

Bundle ComponentContextImpl::GetUsingBundle() const {
  return Bundle();
}

void ComponentContextImpl::EnableComponent(const std::string& name) {
  if (enabler) {
    enabler(name, true);
  }
}

void ComponentContextImpl::DisableComponent(const std::string& name) {
  if (enabler) {
    enabler(name, false);
  }
}

ServiceReferenceBase ComponentContextImpl::GetServiceReference() const {
  return ownService;
}

// The caller must hold the mutex for as long as it uses the result, which points into `references`
// and would dangle once Invalidate() has swapped the vector away.
const ComponentContextImpl::Reference* ComponentContextImpl::Find(const std::string& name) const {
  for (const auto& ref : references) {
    if (ref.name == name) {
      return &ref;
    }
  }
  return nullptr;
}

ComponentContextImpl::Reference* ComponentContextImpl::Find(const std::string& name) {
  return const_cast<Reference*>(std::as_const(*this).Find(name));
}

std::shared_ptr<void> ComponentContextImpl::LocateService(const std::string& name,
                                                          const std::string& type) const {
  std::lock_guard<std::mutex> hold(mutex);
  const Reference* ref = Find(name);
  if (ref == nullptr || ref->services.empty()) {
    return nullptr;
  }
  // Services keep the order in which they were bound, so the front one is the first that was still
  // available at construction.
  return ExtractInterface(ref->services.front().service, type);
}

std::shared_ptr<void> ComponentContextImpl::LocateService(const std::string& refName,
                                                          const ServiceReferenceBase& sRef) const {
  std::lock_guard<std::mutex> hold(mutex);
  const Reference* ref = Find(refName);
  if (ref == nullptr || !sRef) {
    return nullptr;
  }
  for (const auto& located : ref->services) {
    // Only services bound to this reference match; the interface comes from the id that `sRef`
    // carries, as no type name is given.
    if (located.reference == sRef) {
      return ExtractInterface(located.service, sRef.GetInterfaceId());
    }
  }
  return nullptr;
}

std::vector<std::shared_ptr<void>> ComponentContextImpl::LocateServices(
    const std::string& name, const std::string& type) const {
  std::lock_guard<std::mutex> hold(mutex);
  std::vector<std::shared_ptr<void>> services;
  if (const Reference* ref = Find(name)) {
    for (const auto& located : ref->services) {
      // Services that do not offer `type` are left out, so the result can be shorter than the
      // bound list but holds no null pointers.
      if (auto service = ExtractInterface(located.service, type)) {
        services.push_back(std::move(service));
      }
    }
  }
  return services;
}

}  // namespace cppmicroservices::scrimpl
