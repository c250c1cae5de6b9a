#pragma once
// One framework instance: its properties, registry, listeners and installed bundles.
//
// Kept alive by every Bundle, BundleContext and Framework handle; bundles refer back to it by
// reference. `bundlesMutex` guards the bundle table; `installMutex` serialises installs so a
// duplicate check and the insertion are one step; `stateMutex` with `stateChanged` lets
// WaitForStop wait. None is held while events are delivered.

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "cppmicroservices/AnyMap.h"
#include "cppmicroservices/FrameworkEvent.h"
#include "cppmicroservices/FrameworkFactory.h"
#include "listeners/ServiceListeners.h"
#include "registry/ServiceRegistry.h"

namespace cppmicroservices {
class BundlePrivate;
}

namespace cppmicroservices::detail {

class CoreContext : public std::enable_shared_from_this<CoreContext> {
 public:
  CoreContext(const FrameworkConfiguration& configuration, std::ostream* log);
  ~CoreContext();
  CoreContext(const CoreContext&) = delete;
  CoreContext& operator=(const CoreContext&) = delete;

  // Creates the system bundle; called once right after construction.
  void CreateSystemBundle();

  void Init();
  void Start();
  void Stop();
  FrameworkEvent WaitForStop(const std::chrono::milliseconds& timeout);

  std::vector<Bundle> InstallBundles(const std::string& location, const AnyMap& manifest);
  void Forget(long bundleId);

  Bundle MakeBundle(const std::shared_ptr<BundlePrivate>& b);
  Bundle GetBundle(long id);
  std::vector<Bundle> GetBundles();
  std::vector<Bundle> GetBundles(const std::string& location);

  // Delivers a FRAMEWORK_ERROR / WARNING event and writes it to the log stream.
  void Report(FrameworkEvent::Type type, const std::shared_ptr<BundlePrivate>& bundle,
              const std::string& message, std::exception_ptr error);
  void Log(const std::string& line);

  const AnyMap properties;
  ServiceRegistry registry;
  ServiceListeners listeners;
  std::shared_ptr<BundlePrivate> systemBundle;

 private:
  std::ostream* const log;
  std::mutex logMutex;  // guards writes to `log`

  std::mutex installMutex;  // serialises InstallBundles
  // Adds `b` to the indexes below, or takes it out; with bundlesMutex held.
  void Index(const BundlePrivate& b);
  void Unindex(const BundlePrivate& b);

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
