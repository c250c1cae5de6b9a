#pragma once
// The framework's record of one bundle: identity, headers, state, library and activator.
//
// Owned by the CoreContext while installed (and by Bundle handles). `lifecycle` serialises
// Start, Stop and Uninstall of this bundle and stays held while its activator and the bundle
// listeners run; it is recursive so those may stop their own bundle. `mutex` guards context,
// library and activator and is never held while calling out. `usesMutex` is a leaf (taken
// under a service's mutex, nothing is called while it is held).

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "BundleContextPrivate.h"
#include "archive/LibraryFile.h"
#include "cppmicroservices/AnyMap.h"
#include "cppmicroservices/Bundle.h"
#include "cppmicroservices/BundleEvent.h"
#include "cppmicroservices/BundleResource.h"

namespace cppmicroservices {

class ServiceRegistrationBasePrivate;

struct BundleActivator;
class BundleContextPrivate;
namespace detail {
class CoreContext;
class ResourceArchive;
}  // namespace detail

class BundlePrivate : public std::enable_shared_from_this<BundlePrivate> {
 public:
  BundlePrivate(detail::CoreContext& core, long id, std::string location, std::string symbolicName,
                AnyMap headers);
  ~BundlePrivate();
  BundlePrivate(const BundlePrivate&) = delete;
  BundlePrivate& operator=(const BundlePrivate&) = delete;

  void Start();
  void Stop();
  void Uninstall();
  // The framework is stopping: stops the bundle if it runs and leaves it INSTALLED, without an
  // event for that last step, as on the real framework, where a framework stop uninstalls
  // nothing.
  void StopForFrameworkStop();

  Bundle::State GetState() const { return state.load(); }
  std::shared_ptr<BundleContextPrivate> CurrentContext() const;

  detail::CoreContext& core;
  const long id;
  std::string const location;
  std::string const symbolicName;
  const AnyMap headers;
  // The library file as installed; set before the bundle is published, read-only afterwards.
  std::optional<detail::FileStamp> installedFile;
  std::atomic<Bundle::State> state{Bundle::STATE_INSTALLED};
  std::recursive_mutex lifecycle;

  // The system bundle's context is made by the framework's Init.
  void SetContext(std::shared_ptr<BundleContextPrivate> ctx);
  // Unregisters the bundle's services, releases what it got, drops its listeners and
  // invalidates its context.
  void CleanUp();

  // The services this bundle holds uses of, told by the services as uses begin and end, so that
  // stopping ends them without visiting every registered service.
  // The resource at `path` of the bundle's folder in its library's archive (invalid when none),
  // and the files under `path` matching `pattern`; the listing is read on the first call.
  BundleResource GetResource(const std::string& path);
  std::vector<BundleResource> FindResources(const std::string& path, const std::string& pattern,
                                            bool recurse);

  void NoteUse(const std::shared_ptr<ServiceRegistrationBasePrivate>& reg);
  void ForgetUse(const ServiceRegistrationBasePrivate* reg);

 private:
  // Stop with `lifecycle` held.
  void StopActive();
  void LoadAndStartActivator(const std::shared_ptr<BundleContextPrivate>& ctx);
  void SetLibraryContext(BundleContextPrivate* ctx);
  void Fire(BundleEvent::Type type);

  mutable std::mutex mutex;  // guards context, library, activator, destroyActivator
  std::shared_ptr<BundleContextPrivate> context;
  void* library = nullptr;
  BundleActivator* activator = nullptr;
  void (*destroyActivator)(BundleActivator*) = nullptr;

  std::shared_ptr<const detail::ResourceArchive> Resources();

  std::mutex resourcesMutex;  // guards resources, resourcesRead
  std::shared_ptr<const detail::ResourceArchive> resources;
  bool resourcesRead = false;

  std::mutex usesMutex;  // guards used
  std::unordered_map<const ServiceRegistrationBasePrivate*,
                     std::weak_ptr<ServiceRegistrationBasePrivate>>
      used;
};

}  // namespace cppmicroservices
