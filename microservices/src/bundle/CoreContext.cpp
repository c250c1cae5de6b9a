/*
 * Runs one framework instance: its lifecycle, its table of installed bundles and its reporting.
 * CreateSystemBundle has to come first, as Init, Start, Stop and WaitForStop all work on the
 * system bundle's state. InstallBundles checks every manifest, then enters the bundles in the
 * table and its two indexes, and only then announces them. Lookups copy shared pointers out under
 * bundlesMutex and build the Bundle handles after releasing it. Stop undoes things in order, from
 * bundles through services to listeners, and finally wakes the threads in WaitForStop.
 */
#include "CoreContext.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <stdexcept>

#include "BundlePrivate.h"
#include "archive/BundleArchive.h"
#include "archive/LibraryFile.h"
#include "cppmicroservices/Constants.h"
#include "registry/ServiceRegistrationBasePrivate.h"
#include "util/HandleAccess.h"

namespace cppmicroservices::detail {

namespace {

// A random (version 4) UUID naming one framework instance.
std::string NewUuid() {
  // One generator serves all framework instances of the process, and drawing from it changes its
  // state, so draws from several threads need the lock.
  static std::mutex mutex;
  static std::mt19937_64 random{std::random_device{}()};
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  {
    std::lock_guard<std::mutex> hold(mutex);
    high = random();
    low = random();
  }
  // Bits 12 to 15 of `high` become 4: a low half of 0xA123 turns into 0x4123, which is printed as
  // the third group.
  high = (high & ~std::uint64_t{0xF000}) | 0x4000;                     // version 4
  // The top two bits become binary 10, so the fourth group starts with 8, 9, a or b.
  low = (low & ~(std::uint64_t{3} << 62)) | (std::uint64_t{2} << 62);  // RFC 4122 variant
  // 32 hex digits, 4 dashes and the terminating null.
  char text[37];
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(high >> 32),
                static_cast<unsigned>((high >> 16) & 0xFFFF), static_cast<unsigned>(high & 0xFFFF),
                static_cast<unsigned>(low >> 48),
                static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFULL));
  return text;
}

// The order gives the precedence: the configuration goes in first, defaults fill only what it left
// out, and the last group overwrites whatever it said. Keys ignore case, so a configured key in
// another case still counts as present.
AnyMap MakeFrameworkProperties(const FrameworkConfiguration& configuration) {
  AnyMap props(any_map::UNORDERED_MAP_CASEINSENSITIVE_KEYS);
  for (const auto& entry : configuration) {
    props[entry.first] = entry.second;
  }
  if (props.count(Constants::FRAMEWORK_VERSION) == 0) {
    props[Constants::FRAMEWORK_VERSION] = std::string(CppMicroServices_VERSION_STR);
  }
  if (props.count(Constants::FRAMEWORK_VENDOR) == 0) {
    props[Constants::FRAMEWORK_VENDOR] = std::string("CppMicroServices");
  }
  // The framework keeps nothing on disk; the property says where it would, as on the real one.
  if (props.count(Constants::FRAMEWORK_STORAGE) == 0) {
    props[Constants::FRAMEWORK_STORAGE] = std::string("fwdir");
  }
  // Set by the framework whatever the configuration says, as on the real one.
  props[Constants::FRAMEWORK_THREADING_SUPPORT] = Constants::FRAMEWORK_THREADING_MULTI;
  props[Constants::FRAMEWORK_UUID] = NewUuid();
  std::error_code error;
  // With an error code the call returns an empty path when the working directory cannot be
  // determined, where the plain overload would throw.
  props[Constants::FRAMEWORK_WORKING_DIR] = std::filesystem::current_path(error).string();
  return props;
}

// major[.minor[.micro[.qualifier]]], numbers in decimal, qualifier of [A-Za-z0-9_-].
bool IsValidVersion(const std::string& text) {
  std::size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    std::size_t end = text.find('.', pos);
    if (part == 3) {
      // The qualifier takes all the rest, so a further dot lands inside it and is refused:
      // "1.2.3.a.b" fails on the '.' in "a.b".
      end = std::string::npos;
    }
    std::string const piece = text.substr(pos, end == std::string::npos ? end : end - pos);
    // Refuses the empty text as well as "1." and "1..2".
    if (piece.empty()) {
      return false;
    }
    for (char c : piece) {
      // The character functions are undefined for negative values, which a plain char may hold for
      // bytes above 127.
      const auto u = static_cast<unsigned char>(c);
      const bool ok =
          part < 3 ? std::isdigit(u) != 0 : (std::isalnum(u) != 0 || c == '_' || c == '-');
      if (!ok) {
        return false;
      }
    }
    // Nine digits at most, so a number stays within 999999999 and fits a 32-bit int.
    if (part < 3 && piece.size() > 9) {
      return false;
    }
    if (end == std::string::npos) {
      // The last piece was good and nothing follows, so "1" and "1.2" are complete versions.
      return true;
    }
    pos = end + 1;
  }
  return true;
}

// A bundle without a version counts as "0.0.0", and therefore clashes with a bundle of the same
// name that states "0.0.0".
std::string VersionOf(const AnyMap& manifest) {
  auto it = manifest.find(Constants::BUNDLE_VERSION);
  return it == manifest.end() ? std::string("0.0.0") : it->second.ToStringNoExcept();
}

}  // namespace

// `logStream` is borrowed: it may be null, which turns logging off, and otherwise has to outlive
// this object.
CoreContext::CoreContext(const FrameworkConfiguration& configuration, std::ostream* logStream)
    : properties(MakeFrameworkProperties(configuration)),
      registry(*this),
      listeners(*this),
      log(logStream) {}

CoreContext::~CoreContext() = default;

void CoreContext::CreateSystemBundle() {
  AnyMap headers(any_map::UNORDERED_MAP_CASEINSENSITIVE_KEYS);
  headers[Constants::BUNDLE_SYMBOLICNAME] = Constants::SYSTEM_BUNDLE_SYMBOLICNAME;
  headers[Constants::BUNDLE_NAME] = std::string("System Bundle");
  headers[Constants::BUNDLE_VENDOR] = std::string("C++ Micro Services");
  headers[Constants::BUNDLE_DESCRIPTION] = std::string("C++ Micro Services System Bundle");
  headers[Constants::BUNDLE_MANIFESTVERSION] = std::string("2");
  headers[Constants::BUNDLE_VERSION] = std::string(CppMicroServices_VERSION_STR);
  // Id 0 belongs to the system bundle. Installed bundles get theirs from nextBundleId, which
  // starts at 1.
  systemBundle = std::make_shared<BundlePrivate>(*this, 0, Constants::SYSTEM_BUNDLE_LOCATION,
                                                 Constants::SYSTEM_BUNDLE_SYMBOLICNAME, headers);
  std::lock_guard<std::mutex> hold(bundlesMutex);
  bundles.emplace(0, systemBundle);
  Index(*systemBundle);
}

void CoreContext::Index(const BundlePrivate& b) {
  byLocation.emplace(b.location, b.id);
  nameVersions.emplace(b.symbolicName, VersionOf(b.headers));
}

// Recomputes the keys from the bundle, so its location, name and version must still be what they
// were when Index ran.
void CoreContext::Unindex(const BundlePrivate& b) {
  const auto [first, last] = byLocation.equal_range(b.location);
  for (auto it = first; it != last; ++it) {
    // Several bundles can share a location, one for each archive in a library, so the id picks the
    // right one.
    if (it->second == b.id) {
      byLocation.erase(it);
      break;
    }
  }
  const auto nameVersion = nameVersions.find({b.symbolicName, VersionOf(b.headers)});
  if (nameVersion != nameVersions.end()) {
    // Erasing through the iterator removes one pair, where erasing by value would remove all equal
    // ones.
    nameVersions.erase(nameVersion);
  }
}

void CoreContext::Init() {
  // The mutex is recursive because Start already holds it when it calls this.
  std::lock_guard<std::recursive_mutex> serial(systemBundle->lifecycle);
  Bundle::State const current = systemBundle->state.load();
  if (current == Bundle::STATE_STARTING || current == Bundle::STATE_ACTIVE ||
      current == Bundle::STATE_STOPPING) {
    return;
  }
  // The context is set before the state changes, so whoever sees STARTING finds a context.
  systemBundle->SetContext(std::make_shared<BundleContextPrivate>(*this, systemBundle));
  systemBundle->state = Bundle::STATE_STARTING;
}

void CoreContext::Start() {
  {
    std::lock_guard<std::recursive_mutex> serial(systemBundle->lifecycle);
    // Does nothing when the caller has already run Init, so Start works with or without it.
    Init();
    // The framework was active or stopping already: a repeated Start changes nothing and sends no
    // second event.
    if (systemBundle->state.load() != Bundle::STATE_STARTING) {
      return;
    }
    systemBundle->state = Bundle::STATE_ACTIVE;
  }
  // Sent after the block above has released the lifecycle lock, so listeners do not run under it.
  listeners.FrameworkChanged(FrameworkEvent(FrameworkEvent::FRAMEWORK_STARTED,
                                            MakeBundle(systemBundle), "Framework Started"));
}

// Does nothing unless the framework is starting or active, so stopping twice is harmless. The
// lifecycle lock is held to the end, which keeps a Start on another thread out until the state is
// RESOLVED.
void CoreContext::Stop() {
  std::lock_guard<std::recursive_mutex> serial(systemBundle->lifecycle);
  Bundle::State const current = systemBundle->state.load();
  if (current != Bundle::STATE_STARTING && current != Bundle::STATE_ACTIVE) {
    return;
  }
  systemBundle->state = Bundle::STATE_STOPPING;
  listeners.BundleChanged(BundleEvent(BundleEvent::BUNDLE_STOPPING, MakeBundle(systemBundle)));
  std::vector<std::shared_ptr<BundlePrivate>> installed;
  {
    std::lock_guard<std::mutex> hold(bundlesMutex);
    // Goes from the highest id down, so the bundle installed last stops first. The copy lets the
    // bundles stop without bundlesMutex held, as code that runs then may ask for bundles itself.
    for (auto it = bundles.rbegin(); it != bundles.rend(); ++it) {
      if (it->first != 0) {
        installed.push_back(it->second);
      }
    }
  }
  for (const auto& b : installed) {
    // One bundle that fails to stop is reported and must not keep the others running.
    try {
      b->StopForFrameworkStop();
    } catch (...) {
      Report(FrameworkEvent::FRAMEWORK_ERROR, b,
             "Stopping bundle " + b->symbolicName + " during framework stop failed",
             std::current_exception());
    }
  }
  systemBundle->CleanUp();
  // Picks up the services still registered after all bundles have stopped, such as those
  // registered through the system bundle's context.
  for (const auto& reg : registry.All()) {
    try {
      HandleAccess::MakeRegistration(reg).Unregister();
    } catch (const std::logic_error&) {
      // Already on its way out.
    }
  }
  // Cleared this late so that listeners still see the events of everything stopped above. After a
  // restart they have to be added again.
  listeners.Clear();
  // The state has to change before the count. A waiter that still reads a running state under
  // stateMutex then knows that the count has yet to go up, and cannot miss the wake-up.
  systemBundle->state = Bundle::STATE_RESOLVED;
  {
    std::lock_guard<std::mutex> hold(stateMutex);
    ++stopCount;
  }
  stateChanged.notify_all();
}

// Returns FRAMEWORK_STOPPED at once when the framework is not running. A timeout of zero or less
// waits without limit.
FrameworkEvent CoreContext::WaitForStop(const std::chrono::milliseconds& timeout) {
  std::unique_lock<std::mutex> lock(stateMutex);
  Bundle::State const current = systemBundle->state.load();
  if (current == Bundle::STATE_STARTING || current == Bundle::STATE_ACTIVE ||
      current == Bundle::STATE_STOPPING) {
    // Waits for the count and not for the state, because a Start right after the Stop could make
    // the state ACTIVE again before this thread wakes.
    const unsigned long seen = stopCount;
    auto stopped = [this, seen] { return stopCount != seen; };
    if (timeout.count() <= 0) {
      stateChanged.wait(lock, stopped);
    } else if (!stateChanged.wait_for(lock, timeout, stopped)) {
      return FrameworkEvent(FrameworkEvent::FRAMEWORK_WAIT_TIMEDOUT, MakeBundle(systemBundle),
                            "Timed out waiting for the framework to stop");
    }
  }
  return FrameworkEvent(FrameworkEvent::FRAMEWORK_STOPPED, MakeBundle(systemBundle),
                        "Framework Stopped");
}

// A location that is already installed returns its bundles without looking at `manifest` or the
// file. A manifest that is not empty stands in for those in the library, and the library's
// archives are then not read. Any refusal throws before an id is used or the table changes.
std::vector<Bundle> CoreContext::InstallBundles(const std::string& location,
                                                const AnyMap& manifest) {
  std::lock_guard<std::mutex> serial(installMutex);
  std::vector<Bundle> existing = GetBundles(location);
  if (!existing.empty()) {
    return existing;
  }
  std::string const failed = "Failed to install bundle library at " + location + ": ";

  // Taken before the file is read: whatever happens to it from here on is seen before loading it.
  const std::optional<FileStamp> stamp = StampOf(location);
  // Archive directory and manifest of each bundle to be. `names` and `created` below follow the
  // same order.
  std::vector<std::pair<std::string, AnyMap>> found;
  if (!manifest.empty()) {
    found.emplace_back(std::string(), manifest);
  } else {
    std::vector<BundleArchive> archives;
    try {
      archives = ReadBundleArchives(location);
    } catch (const ManifestParseError& e) {
      // Only manifest errors get the installation prefix. Other exceptions, such as the one for a
      // missing file, reach the caller with their own text.
      throw std::runtime_error(failed + e.what());
    }
    for (auto& archive : archives) {
      found.emplace_back(std::move(archive.directory), std::move(archive.manifest));
    }
  }

  // Everything is checked before anything is installed: against the bundles installed (the
  // index, which installMutex keeps as it is meanwhile) and among the archives of this library.
  std::set<std::pair<std::string, std::string>> seen;  // name, version
  std::vector<std::string> names;
  for (const auto& [dir, headers] : found) {
    std::string const where = " for bundle " + dir + " (location=" + location + ").";
    auto name = headers.find(Constants::BUNDLE_SYMBOLICNAME);
    if (name == headers.end()) {
      throw std::runtime_error(failed + Constants::BUNDLE_SYMBOLICNAME +
                               " is not defined in the bundle manifest" + where);
    }
    // The type is tested first, since any_cast on a pointer gives null for another type and the
    // result is dereferenced.
    if (name->second.Type() != typeid(std::string) ||
        any_cast<std::string>(&name->second)->empty()) {
      throw std::runtime_error(failed + Constants::BUNDLE_SYMBOLICNAME +
                               " is empty or not a string in the bundle manifest" + where);
    }
    std::string const symbolicName = *any_cast<std::string>(&name->second);
    auto version = headers.find(Constants::BUNDLE_VERSION);
    // The version may be missing, but one that is given has to be a string of valid form.
    if (version != headers.end() && (version->second.Type() != typeid(std::string) ||
                                     !IsValidVersion(*any_cast<std::string>(&version->second)))) {
      throw std::runtime_error(failed + Constants::BUNDLE_VERSION + " '" +
                               version->second.ToStringNoExcept() +
                               "' is not a valid version in the bundle manifest" + where);
    }
    std::pair<std::string, std::string> nameVersion(symbolicName, VersionOf(headers));
    bool installed = false;
    {
      std::lock_guard<std::mutex> hold(bundlesMutex);
      installed = nameVersions.count(nameVersion) != 0;
    }
    // `seen` catches two archives of this library with the same name and version, which the index
    // cannot know yet.
    if (installed || seen.count(nameVersion) != 0) {
      throw std::runtime_error(failed + "a bundle with symbolic name " + symbolicName +
                               " and version " + nameVersion.second + " is already installed.");
    }
    seen.insert(std::move(nameVersion));
    names.push_back(symbolicName);
  }

  std::vector<std::shared_ptr<BundlePrivate>> created;
  {
    // Held for the whole batch, so other threads see either none or all of a library's bundles.
    std::lock_guard<std::mutex> hold(bundlesMutex);
    for (std::size_t i = 0; i < found.size(); ++i) {
      const long id = nextBundleId++;
      auto b = std::make_shared<BundlePrivate>(*this, id, location, names[i],
                                               std::move(found[i].second));
      b->installedFile = stamp;
      bundles.emplace(id, b);
      Index(*b);
      created.push_back(std::move(b));
    }
  }
  std::vector<Bundle> result;
  // Events begin once the whole batch is in the table, so a listener told of the first bundle can
  // already find the rest.
  for (const auto& b : created) {
    result.push_back(MakeBundle(b));
    listeners.BundleChanged(BundleEvent(BundleEvent::BUNDLE_INSTALLED, result.back()));
  }
  return result;
}

// An unknown id is ignored.
void CoreContext::Forget(long bundleId) {
  // Declared before the lock and so destroyed after it: if this is the last reference, the bundle
  // is torn down without bundlesMutex held.
  std::shared_ptr<BundlePrivate> dropped;
  std::lock_guard<std::mutex> hold(bundlesMutex);
  auto it = bundles.find(bundleId);
  if (it != bundles.end()) {
    dropped = std::move(it->second);
    bundles.erase(it);
    Unindex(*dropped);
  }
}

Bundle CoreContext::MakeBundle(const std::shared_ptr<BundlePrivate>& b) {
  // Unlike shared_from_this, this gives a null pointer and does not throw when no shared owner is
  // left.
  return HandleAccess::MakeBundle(weak_from_this().lock(), b);
}

Bundle CoreContext::GetBundle(long id) {
  std::shared_ptr<BundlePrivate> b;
  {
    std::lock_guard<std::mutex> hold(bundlesMutex);
    auto it = bundles.find(id);
    if (it != bundles.end()) {
      b = it->second;
    }
  }
  // An unknown id gives an invalid Bundle and not an error.
  return b ? MakeBundle(b) : Bundle();
}

// In ascending order of id, with the system bundle first.
std::vector<Bundle> CoreContext::GetBundles() {
  std::vector<std::shared_ptr<BundlePrivate>> all;
  {
    std::lock_guard<std::mutex> hold(bundlesMutex);
    for (const auto& entry : bundles) {
      all.push_back(entry.second);
    }
  }
  std::vector<Bundle> result;
  for (const auto& b : all) {
    result.push_back(MakeBundle(b));
  }
  return result;
}

std::vector<Bundle> CoreContext::GetBundles(const std::string& location) {
  std::vector<std::shared_ptr<BundlePrivate>> matching;
  {
    std::lock_guard<std::mutex> hold(bundlesMutex);
    const auto [first, last] = byLocation.equal_range(location);
    for (auto it = first; it != last; ++it) {
      // The lookup cannot miss: table and index change together under this mutex.
      matching.push_back(bundles.at(it->second));
    }
  }
  std::vector<Bundle> result;
  for (const auto& b : matching) {
    result.push_back(MakeBundle(b));
  }
  return result;
}

// The log line gets the text of the exception appended, while the event carries the plain message
// and the exception itself. A null `bundle` stands for the system bundle.
void CoreContext::Report(FrameworkEvent::Type type, const std::shared_ptr<BundlePrivate>& bundle,
                         const std::string& message, std::exception_ptr error) {
  std::string line = message;
  if (error) {
    try {
      // Rethrowing is the way to get at the object behind an exception_ptr.
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      line += std::string(": ") + e.what();
    } catch (...) {
      line += ": unknown exception";
    }
  }
  Log(line);
  listeners.FrameworkChanged(
      FrameworkEvent(type, MakeBundle(bundle ? bundle : systemBundle), message, error));
}

void CoreContext::Log(const std::string& line) {
  if (log == nullptr) {
    return;
  }
  std::lock_guard<std::mutex> hold(logMutex);
  *log << "CppMicroServices: " << line << '\n';
}

}  // namespace cppmicroservices::detail
