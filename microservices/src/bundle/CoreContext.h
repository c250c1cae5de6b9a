#pragma once
// One framework instance: its properties, registry, listeners and installed bundles.
//
// Kept alive by every Bundle, BundleContext and Framework handle; bundles refer back to it by
// reference. `bundlesMutex` guards the bundle table; `installMutex` serialises installs so a
// duplicate check and the insertion are one step; `stateMutex` with `stateChanged` lets
// WaitForStop wait. None is held while events are delivered.

#include "cppmicroservices/AnyMap.h"
#include "cppmicroservices/FrameworkEvent.h"
#include "cppmicroservices/FrameworkFactory.h"

#include "listeners/ServiceListeners.h"
#include "registry/ServiceRegistry.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace cppmicroservices {
class BundlePrivate;
}

namespace cppmicroservices::detail {

class CoreContext : public std::enable_shared_from_this<CoreContext> {
 public:
  CoreContext(FrameworkConfiguration const& configuration, std::ostream* log);
  ~CoreContext();
  CoreContext(CoreContext const&) = delete;
  CoreContext& operator=(CoreContext const&) = delete;

  // Creates the system bundle; called once right after construction.
  void CreateSystemBundle();

  void Init();
  void Start();
  void Stop();
  FrameworkEvent WaitForStop(std::chrono::milliseconds const& timeout);

  std::vector<Bundle> InstallBundles(std::string const& location, AnyMap const& manifest);
  void Forget(long bundleId);

  Bundle MakeBundle(std::shared_ptr<BundlePrivate> const& b);
  Bundle GetBundle(long id);
  std::vector<Bundle> GetBundles();
  std::vector<Bundle> GetBundles(std::string const& location);

  // Delivers a FRAMEWORK_ERROR / WARNING event and writes it to the log stream.
  void Report(FrameworkEvent::Type type, std::shared_ptr<BundlePrivate> const& bundle,
              std::string const& message, std::exception_ptr error);
  void Log(std::string const& line);

  AnyMap const properties;
  ServiceRegistry registry;
  ServiceListeners listeners;
  std::shared_ptr<BundlePrivate> systemBundle;

 private:
  std::ostream* const log;
  std::mutex logMutex;  // guards writes to `log`

  std::mutex installMutex;  // serialises InstallBundles
  // Adds `b` to the indexes below, or takes it out; with bundlesMutex held.
  void Index(BundlePrivate const& b);
  void Unindex(BundlePrivate const& b);

  mutable std::mutex bundlesMutex;  // guards bundles, the indexes, nextBundleId
  std::map<long, std::shared_ptr<BundlePrivate>> bundles;
  // So that installing one more bundle does not look at every bundle installed: ids by location
  // (ascending within a location, as ids are handed out in order), and every (symbolic name,
  // version) pair installed.
  std::multimap<std::string, long> byLocation;
  std::multiset<std::pair<std::string, std::string>> nameVersions;
  long nextBundleId = 1;

  std::mutex stateMutex;  // guards stopCount
  std::condition_variable stateChanged;
  unsigned long stopCount = 0;
};

}  // namespace cppmicroservices::detail
