#pragma once
// FrameworkHost: one started framework for the length of a program run. The constructor starts
// the framework, makes it the process-wide framework of the accessor
// (foundation::cppmicroservices::setFramework), installs and starts the Declarative Services
// runtime, then installs and starts every bundle library found in the plug-in folders (files
// named *.so, searched recursively, in name order). The destructor stops the framework and
// clears the accessor; nothing of the bundles may be held by then.
//
// A bundle library that fails to install or start is reported on `problems` and skipped: one
// broken plug-in must not keep the others from working; skipped() keeps each with its reason. A
// library that needs another build of the framework library than the process runs on, one the
// loader could not map whole, one whose archive holds two entries of one name (the real framework
// would install one of them), and one that users other than its owner could replace
// (check/PluginPermissions.h; loaded with a warning when `allowWritablePlugins`) are skipped
// before the framework sees them. The constructor throws HostUsageError for a plug-in folder that
// does not exist and std::runtime_error when the framework or the runtime cannot be started; when
// the runtime's library cannot be loaded, that error gives the dynamic loader's reason (the
// missing library), once. Used by one thread.
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/Framework.h>

namespace connector::host {

// A mistake in what the user asked for (exit status 2), as opposed to a failure on the way.
class HostUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SkippedLibrary {
  std::string library;  // the file, or "bundle <name> from <file>" for a bundle that did not start
  std::string reason;
};

class FrameworkHost final {
 public:
  FrameworkHost(const std::string& declarativeServices,
                const std::vector<std::string>& pluginFolders, std::ostream& problems,
                bool allowWritablePlugins = false);
  ~FrameworkHost();
  FrameworkHost(const FrameworkHost&) = delete;
  FrameworkHost& operator=(const FrameworkHost&) = delete;

  cppmicroservices::BundleContext context() const;
  const std::vector<SkippedLibrary>& skipped() const noexcept { return skippedLibraries; }

 private:
  void installFolder(const std::string& folder, const std::string& declarativeServices,
                     std::ostream& problems);
  void skip(std::ostream& problems, std::string library, std::string reason);
  void stop() noexcept;

  bool allowWritable = false;
  std::shared_ptr<cppmicroservices::Framework> framework;
  std::vector<SkippedLibrary> skippedLibraries;
};

}  // namespace connector::host
