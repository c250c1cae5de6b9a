#pragma once
// A handle on an installed bundle (the framework itself is the system bundle, id 0).
//
// Copies share the bundle; a default constructed handle is invalid and every member then
// throws std::invalid_argument("invalid bundle"). Start runs the bundle's activator (when its
// manifest has "bundle.activator": true) with a fresh BundleContext; Stop runs the activator's
// Stop, unregisters the bundle's services, releases the services it got, removes its
// listeners and invalidates its context. Failures of an activator are rethrown as
// std::runtime_error naming the bundle. Start, Stop and Uninstall of an uninstalled bundle throw
// std::logic_error "Bundle <name> (location=<location>) is uninstalled" ("... is in
// BUNDLE_UNINSTALLED state" for Uninstall). Thread-safe.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cppmicroservices/AnyMap.h"
#include "cppmicroservices/BundleVersion.h"
#include "cppmicroservices/GlobalConfig.h"

namespace cppmicroservices {

class BundleContext;
class BundlePrivate;
class BundleResource;
template <class S>
class ServiceReference;
using ServiceReferenceU = ServiceReference<void>;
namespace detail {
class CoreContext;
struct HandleAccess;
}  // namespace detail

class US_Framework_EXPORT Bundle {
 public:
  enum State : uint32_t {
    STATE_UNINSTALLED = 0x00000001,
    STATE_INSTALLED = 0x00000002,
    STATE_RESOLVED = 0x00000004,
    STATE_STARTING = 0x00000008,
    STATE_STOPPING = 0x00000010,
    STATE_ACTIVE = 0x00000020
  };
  enum StartOptions : uint32_t {
    START_TRANSIENT = 0x00000001,
    START_ACTIVATION_POLICY = 0x00000002
  };
  enum StopOptions : uint32_t { STOP_TRANSIENT = 0x00000001 };

  Bundle();
  Bundle(const Bundle&);
  Bundle(Bundle&&) noexcept;
  Bundle& operator=(const Bundle&);
  Bundle& operator=(Bundle&&) noexcept;
  virtual ~Bundle();

  bool operator==(const Bundle& rhs) const;
  bool operator!=(const Bundle& rhs) const { return !(*this == rhs); }
  bool operator<(const Bundle& rhs) const;
  explicit operator bool() const;
  Bundle& operator=(std::nullptr_t);

  State GetState() const;
  // Valid while the bundle is starting, active or stopping; invalid otherwise.
  BundleContext GetBundleContext() const;
  long GetBundleId() const;
  std::string GetLocation() const;
  std::string GetSymbolicName() const;
  const AnyMap& GetHeaders() const;
  // The "bundle.version" header, EmptyVersion when there is none.
  BundleVersion GetVersion() const;
  // The entry at `path` ("/" or "" for the top) of the bundle's resource archive, its folder of
  // the bundle's name; an invalid resource when there is no such entry (always for the system
  // bundle). See BundleResource.h.
  BundleResource GetResource(const std::string& path) const;
  // The files under `path` whose name matches `filePattern` ('*' any text; "" all), in
  // `path`'s subfolders too when `recurse`, ordered by path.
  std::vector<BundleResource> FindResources(const std::string& path, const std::string& filePattern,
                                            bool recurse) const;
  std::vector<ServiceReferenceU> GetRegisteredServices() const;
  std::vector<ServiceReferenceU> GetServicesInUse() const;
  // dlsym on `handle`; needs an ACTIVE bundle (std::logic_error otherwise).
  void* GetSymbol(void* handle, const std::string& symname) const;

  void Start(uint32_t options);
  void Start();
  void Stop(uint32_t options);
  void Stop();
  void Uninstall();

 protected:
  friend struct detail::HandleAccess;
  Bundle(std::shared_ptr<detail::CoreContext> c, std::shared_ptr<BundlePrivate> d);

  std::shared_ptr<detail::CoreContext> c;
  std::shared_ptr<BundlePrivate> d;
};

US_Framework_EXPORT std::ostream& operator<<(std::ostream& os, const Bundle& bundle);
US_Framework_EXPORT std::ostream& operator<<(std::ostream& os, Bundle::State state);

}  // namespace cppmicroservices

namespace std {
template <>
struct hash<cppmicroservices::Bundle> {
  std::size_t operator()(const cppmicroservices::Bundle& b) const {
    return std::hash<long>()(b ? b.GetBundleId() : -1);
  }
};
}  // namespace std
