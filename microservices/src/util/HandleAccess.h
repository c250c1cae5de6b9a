/*
 * Stateless static functions in pairs: the Make functions move shared pointers into a new handle,
 * and the Private functions return the pointer a handle holds. Callers thus go from internal
 * object to public handle and back without touching reference counts, unless they copy the result.
 */
#pragma once
// Builds and opens the public handle types from inside the framework. The handles keep their
// constructors and private pointers away from callers; this is the one friend they share.

#include <memory>
#include <string>
#include <utility>

#include "cppmicroservices/Bundle.h"
#include "cppmicroservices/BundleContext.h"
#include "cppmicroservices/ListenerToken.h"
#include "cppmicroservices/ServiceReferenceBase.h"
#include "cppmicroservices/ServiceRegistrationBase.h"

namespace cppmicroservices::detail {

struct HandleAccess {
  static ServiceReferenceBase MakeReference(std::shared_ptr<ServiceRegistrationBasePrivate> reg,
                                            std::string interfaceId) {
    return ServiceReferenceBase(std::move(reg), std::move(interfaceId));
  }
  // The result refers to the handle's own member, so copy the shared_ptr if it must outlive the
  // handle, above all when the handle is a temporary.
  static const std::shared_ptr<ServiceRegistrationBasePrivate>& Private(
      const ServiceReferenceBase& ref) {
    return ref.reg;
  }
  // Changes the given reference object in place.
  static void SetInterfaceId(ServiceReferenceBase& ref, const std::string& id) {
    ref.SetInterfaceId(id);
  }

  static ServiceRegistrationBase MakeRegistration(
      std::shared_ptr<ServiceRegistrationBasePrivate> d) {
    return ServiceRegistrationBase(std::move(d));
  }
  static const std::shared_ptr<ServiceRegistrationBasePrivate>& Private(
      const ServiceRegistrationBase& reg) {
    return reg.d;
  }

  // A bundle handle takes the core context as well as its private part; Private returns only the
  // latter.
  static Bundle MakeBundle(std::shared_ptr<CoreContext> c, std::shared_ptr<BundlePrivate> d) {
    return Bundle(std::move(c), std::move(d));
  }
  static const std::shared_ptr<BundlePrivate>& Private(const Bundle& b) { return b.d; }

  static BundleContext MakeContext(std::shared_ptr<CoreContext> c,
                                   std::shared_ptr<BundleContextPrivate> d) {
    return BundleContext(std::move(c), std::move(d));
  }
  static const std::shared_ptr<BundleContextPrivate>& Private(const BundleContext& ctx) {
    return ctx.d;
  }

  // Tokens are built from an id alone, with no shared pointer involved.
  static ListenerToken MakeToken(ListenerTokenId id) { return ListenerToken(id); }
  static ListenerTokenId Id(const ListenerToken& token) { return token.Id(); }
};

}  // namespace cppmicroservices::detail
