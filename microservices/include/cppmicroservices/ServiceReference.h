#pragma once
// A service reference typed by its interface.
//
// Made from an untyped reference: when the reference's interface identifier differs from S's,
// the typed reference adopts S's identifier if the service was registered under it, and is
// invalid otherwise. Never throws. ServiceReference<void> (ServiceReferenceU) takes any
// reference as it is.

#include "cppmicroservices/ServiceInterface.h"
#include "cppmicroservices/ServiceReferenceBase.h"

namespace cppmicroservices {

template <class S>
class ServiceReference : public ServiceReferenceBase {
 public:
  using ServiceType = S;

  ServiceReference() : ServiceReferenceBase() {}
  ServiceReference(const ServiceReferenceBase& base) : ServiceReferenceBase(base) { Adopt(); }

  ServiceReference& operator=(std::nullptr_t) {
    ServiceReferenceBase::operator=(nullptr);
    return *this;
  }
  ServiceReference& operator=(const ServiceReferenceBase& base) {
    ServiceReferenceBase::operator=(base);
    Adopt();
    return *this;
  }

 private:
  void Adopt() {
    const std::string& iid = us_service_interface_iid<S>();
    if (GetInterfaceId() != iid) {
      if (IsConvertibleTo(iid)) {
        SetInterfaceId(iid);
      } else {
        ServiceReferenceBase::operator=(nullptr);
      }
    }
  }
};

template <>
class ServiceReference<void> : public ServiceReferenceBase {
 public:
  using ServiceType = void;

  ServiceReference() : ServiceReferenceBase() {}
  ServiceReference(const ServiceReferenceBase& base) : ServiceReferenceBase(base) {}

  ServiceReference& operator=(std::nullptr_t) {
    ServiceReferenceBase::operator=(nullptr);
    return *this;
  }
  ServiceReference& operator=(const ServiceReferenceBase& base) {
    ServiceReferenceBase::operator=(base);
    return *this;
  }
};

using ServiceReferenceU = ServiceReference<void>;

}  // namespace cppmicroservices

namespace std {
template <class S>
struct hash<cppmicroservices::ServiceReference<S>> {
  std::size_t operator()(const cppmicroservices::ServiceReference<S>& ref) const {
    return ref.Hash();
  }
};
}  // namespace std
