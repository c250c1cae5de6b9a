#pragma once
// Service objects of one service for one bundle context, obtained from
// BundleContext::GetServiceObjects.
//
// For a service of prototype scope every GetService asks the PrototypeServiceFactory for a new
// object, which is handed back to the factory (UngetService) when the last copy of the returned
// pointer is dropped or when the service is unregistered, whichever comes first; as on the real
// framework, the stop of the context's bundle does not hand them back. For singleton and bundle
// scope, GetService is BundleContext::GetService: one use-counted object. GetService returns null
// once the service is unregistered or when the factory fails (reported as a FrameworkEvent) and
// throws std::logic_error (IllegalStateException) once the context is invalid. Made from a
// reference that is invalid (default constructed or unregistered), the constructor throws
// std::invalid_argument. Move-only; thread-safe.

#include <memory>

#include "cppmicroservices/BundleContext.h"
#include "cppmicroservices/FrameworkExport.h"
#include "cppmicroservices/PrototypeServiceFactory.h"
#include "cppmicroservices/ServiceReference.h"

namespace cppmicroservices {

class ServiceObjectsBasePrivate;

class US_Framework_EXPORT ServiceObjectsBase {
 public:
  ServiceObjectsBase(const ServiceObjectsBase& other) = delete;
  ServiceObjectsBase& operator=(const ServiceObjectsBase& other) = delete;
  ServiceObjectsBase(ServiceObjectsBase&& other) noexcept;
  ServiceObjectsBase& operator=(ServiceObjectsBase&& other) noexcept;

 protected:
  ServiceObjectsBase(const std::shared_ptr<BundleContextPrivate>& context,
                     const ServiceReferenceBase& reference);
  ~ServiceObjectsBase();

  // The object for the reference's interface identifier.
  std::shared_ptr<void> GetService() const;
  InterfaceMapConstPtr GetServiceInterfaceMap() const;
  ServiceReferenceBase GetReference() const;

 private:
  std::unique_ptr<ServiceObjectsBasePrivate> d;
};

template <class S>
class ServiceObjects : private ServiceObjectsBase {
 public:
  ServiceObjects(const ServiceObjects& other) = delete;
  ServiceObjects& operator=(const ServiceObjects& other) = delete;
  ServiceObjects(ServiceObjects&& other) : ServiceObjectsBase(std::move(other)) {}
  ServiceObjects& operator=(ServiceObjects&& other) {
    ServiceObjectsBase::operator=(std::move(other));
    return *this;
  }

  std::shared_ptr<S> GetService() const {
    return std::static_pointer_cast<S>(this->ServiceObjectsBase::GetService());
  }
  ServiceReference<S> GetServiceReference() const {
    return this->ServiceObjectsBase::GetReference();
  }

 private:
  friend class BundleContext;
  ServiceObjects(const std::shared_ptr<BundleContextPrivate>& context,
                 const ServiceReference<S>& reference)
      : ServiceObjectsBase(context, reference) {}
};

// Every interface of the service at once, as an InterfaceMap.
template <>
class US_Framework_EXPORT ServiceObjects<void> : private ServiceObjectsBase {
 public:
  ServiceObjects(const ServiceObjects& other) = delete;
  ServiceObjects& operator=(const ServiceObjects& other) = delete;
  ServiceObjects(ServiceObjects&& other) noexcept;
  ServiceObjects& operator=(ServiceObjects&& other) noexcept;

  InterfaceMapConstPtr GetService() const;
  ServiceReferenceU GetServiceReference() const;

 private:
  friend class BundleContext;
  ServiceObjects(const std::shared_ptr<BundleContextPrivate>& context,
                 const ServiceReferenceU& reference);
};

}  // namespace cppmicroservices
