#pragma once
// Builds and opens the public handle types from inside the framework. The handles keep their
// constructors and private pointers away from callers; this is the one friend they share.

#include "cppmicroservices/Bundle.h"
#include "cppmicroservices/BundleContext.h"
#include "cppmicroservices/ListenerToken.h"
#include "cppmicroservices/ServiceReferenceBase.h"
#include "cppmicroservices/ServiceRegistrationBase.h"

#include <memory>
#include <string>
#include <utility>

namespace cppmicroservices::detail {

struct HandleAccess {
  static ServiceReferenceBase MakeReference(std::shared_ptr<ServiceRegistrationBasePrivate> reg,
                                            std::string interfaceId) {
    return ServiceReferenceBase(std::move(reg), std::move(interfaceId));
  }
  static std::shared_ptr<ServiceRegistrationBasePrivate> const& Private(
      ServiceReferenceBase const& ref) {
    return ref.reg;
  }
  static void SetInterfaceId(ServiceReferenceBase& ref, std::string const& id) {
    ref.SetInterfaceId(id);
  }

  static ServiceRegistrationBase MakeRegistration(
      std::shared_ptr<ServiceRegistrationBasePrivate> d) {
    return ServiceRegistrationBase(std::move(d));
  }
  static std::shared_ptr<ServiceRegistrationBasePrivate> const& Private(
      ServiceRegistrationBase const& reg) {
    return reg.d;
  }

  static Bundle MakeBundle(std::shared_ptr<CoreContext> c, std::shared_ptr<BundlePrivate> d) {
    return Bundle(std::move(c), std::move(d));
  }
  static std::shared_ptr<BundlePrivate> const& Private(Bundle const& b) { return b.d; }

  static BundleContext MakeContext(std::shared_ptr<CoreContext> c,
                                   std::shared_ptr<BundleContextPrivate> d) {
    return BundleContext(std::move(c), std::move(d));
  }
  static std::shared_ptr<BundleContextPrivate> const& Private(BundleContext const& ctx) {
    return ctx.d;
  }

  static ListenerToken MakeToken(ListenerTokenId id) { return ListenerToken(id); }
  static ListenerTokenId Id(ListenerToken const& token) { return token.Id(); }
};

}  // namespace cppmicroservices::detail
