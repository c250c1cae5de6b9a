#include "FrameworkHost.h"

#include <dlfcn.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <map>
#include <system_error>
#include <utility>

#include <cppmicroservices/Bundle.h>
#include <cppmicroservices/FrameworkEvent.h>
#include <cppmicroservices/FrameworkFactory.h>

#include <foundation/cppmicroservices/Framework.h>

#include "BundleArchive.h"
#include "BundleCheck.h"
#include "DisplayText.h"
#include "LibraryFile.h"
#include "PluginPermissions.h"
#include "PluginScan.h"

namespace connector::host {

namespace fs = std::filesystem;

namespace {

// Why the dynamic loader cannot load `library`, or "" when it can. The frameworks' own texts
// repeat the path and, for the real one, end in stale errno texts (": Success: Success"); the
// loader's text names the one library that is missing.
std::string loadFailure(const std::string& library) {
  dlerror();
  if (void* handle = dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL)) {
    dlclose(handle);
    return {};
  }
  const char* reason = dlerror();
  std::string text = reason ? reason : "";
  const std::string ownPrefix = library + ": ";
  if (text.rfind(ownPrefix, 0) == 0) {
    text.erase(0, ownPrefix.size());
  }
  return text;
}

bool sameFile(const fs::path& a, const fs::path& b) {
  std::error_code failed;
  return fs::equivalent(a, b, failed);
}

}  // namespace

FrameworkHost::FrameworkHost(const std::string& declarativeServices,
                             const std::vector<std::string>& pluginFolders, std::ostream& problems,
                             bool allowWritablePlugins)
    : allowWritable(allowWritablePlugins) {
  // Checked before anything starts, so that a mistyped folder costs nothing and says so.
  for (const std::string& folder : pluginFolders) {
    std::error_code failed;
    if (!fs::exists(folder, failed)) {
      throw HostUsageError("plug-in folder " + folder + " does not exist");
    }
    if (!fs::is_directory(folder, failed)) {
      throw HostUsageError("plug-in folder " + folder + " is not a folder");
    }
  }

  cppmicroservices::FrameworkFactory factory;
  framework = std::make_shared<cppmicroservices::Framework>(factory.NewFramework());
  try {
    framework->Start();
    foundation::cppmicroservices::setFramework(framework);
    try {
      for (cppmicroservices::Bundle& bundle : context().InstallBundles(declarativeServices)) {
        bundle.Start();
      }
    } catch (const std::exception& e) {
      const std::string reason = loadFailure(declarativeServices);
      throw std::runtime_error("cannot start the Declarative Services runtime from " +
                               declarativeServices + ": " + (reason.empty() ? e.what() : reason));
    }
    for (const std::string& folder : pluginFolders) {
      installFolder(folder, declarativeServices, problems);
    }
  } catch (...) {
    stop();
    throw;
  }
}

FrameworkHost::~FrameworkHost() {
  stop();
}

cppmicroservices::BundleContext FrameworkHost::context() const {
  return framework->GetBundleContext();
}

void FrameworkHost::installFolder(const std::string& folder, const std::string& declarativeServices,
                                  std::ostream& problems) {
  const std::map<std::string, std::string> frameworkLibraries = check::loadedFrameworkLibraries();
  for (const fs::path& file : findBundleFiles(folder, problems)) {
    // The runtime is installed already; a second copy of it would be refused as a duplicate.
    if (sameFile(file, declarativeServices)) {
      continue;
    }
    // Checked before the framework sees the file, which the real framework maps at the bundle's
    // first start without looking.
    if (const std::string writable = check::writableByOthers(file, folder); !writable.empty()) {
      if (!allowWritable) {
        skip(problems, file.string(),
             writable +
                 ", so another user could choose what this program runs; "
                 "--allow-writable-plugins loads it anyway");
        continue;
      }
      problems << "warning: loading " << displayText(file.string()) << " although "
               << displayText(writable) << "\n";
    }
    if (const std::string unmappable = cppmicroservices::detail::WhyNotMappable(file.string());
        !unmappable.empty()) {
      skip(problems, file.string(), "cannot load it safely (" + unmappable + ")");
      continue;
    }
    if (const auto twice = cppmicroservices::detail::DuplicateEntryIn(file.string())) {
      skip(problems, file.string(),
           "cannot install it as a bundle (its archive holds two entries named " + *twice + ")");
      continue;
    }
    // Checked before the framework sees the file: a second copy of the framework in the
    // process crashes it at the first call across the two.
    if (const std::string refused = check::secondFrameworkCopy(file.string(), frameworkLibraries);
        !refused.empty()) {
      skip(problems, file.string(), refused);
      continue;
    }
    std::vector<cppmicroservices::Bundle> bundles;
    try {
      bundles = context().InstallBundles(file.string());
    } catch (const std::exception& e) {
      skip(problems, file.string(),
           std::string("cannot install it as a bundle (") + e.what() + ")");
      continue;
    }
    for (cppmicroservices::Bundle& bundle : bundles) {
      try {
        bundle.Start();
      } catch (const std::exception& e) {
        skip(problems, "bundle " + bundle.GetSymbolicName() + " from " + file.string(),
             std::string("it did not start (") + e.what() + ")");
      }
    }
  }
}

void FrameworkHost::skip(std::ostream& problems, std::string library, std::string reason) {
  problems << "skipped " << displayText(library) << ": " << displayText(reason) << "\n";
  skippedLibraries.push_back({std::move(library), std::move(reason)});
}

void FrameworkHost::stop() noexcept {
  if (!framework) {
    return;
  }
  try {
    framework->Stop();
    framework->WaitForStop(std::chrono::milliseconds::zero());
  } catch (...) {
    // Shutting down; whatever the framework still had to say is of no use to the user now.
  }
  foundation::cppmicroservices::clearFramework();
  framework.reset();
}

}  // namespace connector::host
