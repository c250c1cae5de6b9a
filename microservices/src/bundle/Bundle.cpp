/*
 * Implements the public handle to a bundle as two shared pointers, c to the framework core and d
 * to the bundle's record. The calls that need a record go through Checked, which turns an empty
 * handle into std::invalid_argument, and then read the record or forward to it. Copies share one
 * record, so a state change made through one handle shows in the others. Comparison, the bool
 * conversion, assignment and printing accept an empty handle too.
 */
#include "cppmicroservices/Bundle.h"

#include <dlfcn.h>

#include <stdexcept>

#include "BundlePrivate.h"
#include "CoreContext.h"
#include "cppmicroservices/BundleContext.h"
#include "cppmicroservices/BundleResource.h"
#include "cppmicroservices/Constants.h"
#include "registry/ServiceRegistrationBasePrivate.h"
#include "util/HandleAccess.h"

namespace cppmicroservices {

namespace {
BundlePrivate& Checked(const std::shared_ptr<BundlePrivate>& d) {
  if (!d) {
    throw std::invalid_argument("invalid bundle");
  }
  return *d;
}
}  // namespace

Bundle::Bundle() = default;
Bundle::Bundle(std::shared_ptr<detail::CoreContext> core, std::shared_ptr<BundlePrivate> priv)
    : c(std::move(core)), d(std::move(priv)) {}
Bundle::Bundle(const Bundle&) = default;
Bundle::Bundle(Bundle&&) noexcept = default;
Bundle& Bundle::operator=(const Bundle&) = default;
Bundle& Bundle::operator=(Bundle&&) noexcept = default;
Bundle::~Bundle() = default;

bool Bundle::operator==(const Bundle& rhs) const {
  return d == rhs.d;
}
// An empty handle counts as -1 and so sorts before the system bundle, whose id is 0.
bool Bundle::operator<(const Bundle& rhs) const {
  const long l = d ? d->id : -1;
  const long r = rhs.d ? rhs.d->id : -1;
  return l < r;
}
// True only says that there is a record: the handle of an uninstalled bundle still converts to
// true.
Bundle::operator bool() const {
  return static_cast<bool>(d);
}
Bundle& Bundle::operator=(std::nullptr_t) {
  c.reset();
  d.reset();
  return *this;
}

// A missing header, or one that holds something other than a std::string, gives the empty version.
// The type test has to come before the cast, whose result is dereferenced unchecked.
BundleVersion Bundle::GetVersion() const {
  const AnyMap& headers = Checked(d).headers;
  auto it = headers.find(Constants::BUNDLE_VERSION);
  if (it == headers.end() || it->second.Type() != typeid(std::string)) {
    return BundleVersion::EmptyVersion();
  }
  return BundleVersion::ParseVersion(*any_cast<std::string>(&it->second));
}

BundleResource Bundle::GetResource(const std::string& path) const {
  return Checked(d).GetResource(path);
}

std::vector<BundleResource> Bundle::FindResources(const std::string& path,
                                                  const std::string& filePattern,
                                                  bool recurse) const {
  return Checked(d).FindResources(path, filePattern, recurse);
}

Bundle::State Bundle::GetState() const {
  return Checked(d).GetState();
}

// A bundle that isn't running gives an empty context, not an exception. CleanUp invalidates the
// context but leaves the pointer in the record, hence the test of valid beside the one for null;
// it also covers a stop that falls between reading the state and reading the context.
BundleContext Bundle::GetBundleContext() const {
  BundlePrivate& b = Checked(d);
  const State s = b.GetState();
  if (s != STATE_STARTING && s != STATE_ACTIVE && s != STATE_STOPPING) {
    return BundleContext();
  }
  std::shared_ptr<BundleContextPrivate> ctx = b.CurrentContext();
  if (!ctx || !ctx->valid.load()) {
    return BundleContext();
  }
  return detail::HandleAccess::MakeContext(c, ctx);
}

long Bundle::GetBundleId() const {
  return Checked(d).id;
}
std::string Bundle::GetLocation() const {
  return Checked(d).location;
}
std::string Bundle::GetSymbolicName() const {
  return Checked(d).symbolicName;
}
// The reference points into the record, so it lasts only as long as a handle or the framework
// keeps that record.
const AnyMap& Bundle::GetHeaders() const {
  return Checked(d).headers;
}

std::vector<ServiceReferenceU> Bundle::GetRegisteredServices() const {
  BundlePrivate& b = Checked(d);
  std::vector<ServiceReferenceU> result;
  for (const auto& reg : b.core.registry.RegisteredBy(b.id)) {
    result.push_back(detail::HandleAccess::MakeReference(reg, std::string()));
  }
  return result;
}

// Asks each registration in the registry, so the cost grows with the registered services, not with
// those in use.
std::vector<ServiceReferenceU> Bundle::GetServicesInUse() const {
  BundlePrivate& b = Checked(d);
  std::vector<ServiceReferenceU> result;
  for (const auto& reg : b.core.registry.All()) {
    if (reg->IsUsedBy(b.id)) {
      result.push_back(detail::HandleAccess::MakeReference(reg, std::string()));
    }
  }
  return result;
}

// The handle is the caller's own, not the library that the record loaded. A symbol that isn't
// found gives the null of dlsym rather than an exception.
void* Bundle::GetSymbol(void* handle, const std::string& symname) const {
  BundlePrivate& b = Checked(d);
  if (b.GetState() != STATE_ACTIVE) {
    throw std::logic_error("Bundle " + b.symbolicName + " is not active");
  }
  if (handle == nullptr || symname.empty()) {
    throw std::invalid_argument("GetSymbol needs a library handle and a symbol name");
  }
  return dlsym(handle, symname.c_str());
}

// The argument has no effect: both overloads start the bundle the same way.
void Bundle::Start(uint32_t) {
  Start();
}
void Bundle::Start() {
  BundlePrivate& b = Checked(d);
  // The system bundle has no library or activator to start; starting it means starting the
  // framework, which the core does.
  if (b.id == 0) {
    b.core.Start();
  } else {
    b.Start();
  }
}

void Bundle::Stop(uint32_t) {
  Stop();
}
void Bundle::Stop() {
  BundlePrivate& b = Checked(d);
  if (b.id == 0) {
    b.core.Stop();
  } else {
    b.Stop();
  }
}

// Needs no branch on the id, since the record itself refuses to uninstall id 0.
void Bundle::Uninstall() {
  Checked(d).Uninstall();
}

std::ostream& operator<<(std::ostream& os, const Bundle& bundle) {
  if (!bundle) {
    return os << "Bundle(invalid)";
  }
  return os << "Bundle[id=" << bundle.GetBundleId() << ", loc=" << bundle.GetLocation()
            << ", name=" << bundle.GetSymbolicName() << ", state=" << bundle.GetState() << "]";
}

std::ostream& operator<<(std::ostream& os, Bundle::State state) {
  switch (state) {
    case Bundle::STATE_UNINSTALLED:
      return os << "UNINSTALLED";
    case Bundle::STATE_INSTALLED:
      return os << "INSTALLED";
    case Bundle::STATE_RESOLVED:
      return os << "RESOLVED";
    case Bundle::STATE_STARTING:
      return os << "STARTING";
    case Bundle::STATE_STOPPING:
      return os << "STOPPING";
    case Bundle::STATE_ACTIVE:
      return os << "ACTIVE";
  }
  // Reached only by a value outside the enumerators. Without a default label, compilers can warn
  // when a new state is missing above.
  return os << "Unknown bundle state (" << static_cast<uint32_t>(state) << ")";
}

}  // namespace cppmicroservices
