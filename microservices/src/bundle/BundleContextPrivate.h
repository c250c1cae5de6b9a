#pragma once
// The framework's record behind one BundleContext: valid from its bundle's start until its
// stop (or, for the system bundle, from Init to Stop). Bundle libraries hold it as an opaque
// pointer; it lives as long as its bundle record, so such a pointer never dangles while the
// record exists. Thread-safe.

#include <atomic>
#include <memory>

namespace cppmicroservices {

class BundlePrivate;
namespace detail {
class CoreContext;
}

class BundleContextPrivate : public std::enable_shared_from_this<BundleContextPrivate> {
 public:
  BundleContextPrivate(detail::CoreContext& core, const std::shared_ptr<BundlePrivate>& bundle);

  // The bundle, or throws IllegalStateException once the context is invalid.
  std::shared_ptr<BundlePrivate> CheckValid() const;

  detail::CoreContext& core;
  const std::weak_ptr<BundlePrivate> bundle;
  std::atomic<bool> valid{true};
  bool closed = false;  // guarded by the registry's mutex: no registrations any more
};

}  // namespace cppmicroservices
