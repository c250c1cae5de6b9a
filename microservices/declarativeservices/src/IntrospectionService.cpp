/*
 * Describes the runtime's components as plain DTO values and switches them on and off. Requests
 * reach the runtime through a weak pointer and get a ComponentManager by bundle id and component
 * name, whose metadata and state snapshot are copied into the DTOs. A bundle listener, set up by
 * FollowInstallations, records install times under the mutex, and descriptions take their
 * lastModified from them. Bundles and services may leave while an answer is put together: the
 * listing calls leave those out, while calls that start from a description throw when its
 * component is not found.
 */
#include "IntrospectionService.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "cppmicroservices/Any.h"
#include "cppmicroservices/BundleContext.h"
#include "cppmicroservices/BundleEvent.h"
#include "cppmicroservices/Constants.h"
#include "cppmicroservices/servicecomponent/ComponentConstants.hpp"

namespace cppmicroservices::scrimpl {

namespace dto = cppmicroservices::service::component::runtime::dto;
using cppmicroservices::framework::dto::BundleDTO;
using cppmicroservices::framework::dto::ServiceReferenceDTO;

namespace {

// Whole seconds of the system clock, so values can step back when that clock is set.
unsigned long Now() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<unsigned long>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

BundleDTO DescribeBundle(const Bundle& bundle, unsigned long lastModified) {
  BundleDTO described;
  described.id = static_cast<unsigned long>(bundle.GetBundleId());
  described.state = static_cast<uint32_t>(bundle.GetState());
  described.symbolicName = bundle.GetSymbolicName();
  // Stands when the version header is absent, empty or not a string.
  described.version = "0.0.0";
  const auto& headers = bundle.GetHeaders();
  if (auto it = headers.find(Constants::BUNDLE_VERSION); it != headers.end()) {
    if (const auto* text = any_cast<std::string>(&it->second); text && !text->empty()) {
      described.version = *text;
    }
  }
  described.lastModified = lastModified;
  return described;
}

// Spells the two flags back into the manifest's form, the reverse of ReadReference: optional
// without multiple gives "0..1", multiple alone "1..n".
std::string Cardinality(const ReferenceMetadata& ref) {
  return std::string(ref.optional ? "0" : "1") + ".." + (ref.multiple ? "n" : "1");
}

// The time is passed in because only the IntrospectionService knows it. May throw when the bundle
// is gone, which the listing callers catch.
dto::ComponentDescriptionDTO DescribeComponent(const ComponentManager& manager,
                                               unsigned long lastModified) {
  const ComponentMetadata& md = manager.Metadata();
  dto::ComponentDescriptionDTO described;
  described.name = md.name.str();
  described.bundle = DescribeBundle(manager.GetBundle(), lastModified);
  described.scope = md.scope;
  described.implementationClass = md.implementationClass.str();
  described.defaultEnabled = md.enabled;
  described.immediate = md.immediate;
  described.serviceInterfaces.reserve(md.interfaces.size());
  for (const auto& name : md.interfaces) {
    described.serviceInterfaces.push_back(name.str());
  }
  // Copied here, since the metadata's properties are only a view into the manifest and the DTO may
  // outlive it.
  described.properties.insert(md.properties.begin(), md.properties.end());
  for (const auto& ref : md.references) {
    dto::ReferenceDTO reference;
    reference.name = ref.name.str();
    reference.interfaceName = ref.interfaceName.str();
    reference.cardinality = Cardinality(ref);
    reference.policy = ref.dynamic ? "dynamic" : "static";
    reference.policyOption = ref.greedy ? "greedy" : "reluctant";
    reference.target = ref.target.str();
    // A fixed value: the metadata records no scope for a reference. The three method names below
    // are fixed in the same way.
    reference.scope = "bundle";
    described.references.push_back(std::move(reference));
  }
  described.activate = "Activate";
  described.deactivate = "Deactivate";
  described.modified = "Modified";
  return described;
}

// False when the service left meanwhile: it is then no longer worth showing.
bool DescribeService(const ServiceReferenceBase& ref, ServiceReferenceDTO& described) {
  try {
    // The service can be unregistered between any two of these calls, so what they return is
    // checked and what they throw is caught below.
    if (!ref) {
      return false;
    }
    const Any id = ref.GetProperty(Constants::SERVICE_ID);
    // The cast asks for exactly a long; an id that is missing or of another type counts as a
    // service that left.
    const auto* number = any_cast<long>(&id);
    const Bundle owner = ref.GetBundle();
    if (number == nullptr || !owner) {
      return false;
    }
    described.id = static_cast<unsigned long>(*number);
    described.bundle = static_cast<unsigned long>(owner.GetBundleId());
    for (const auto& key : ref.GetPropertyKeys()) {
      described.properties[key] = ref.GetProperty(key);
    }
    for (const auto& user : ref.GetUsingBundles()) {
      described.usingBundles.push_back(static_cast<unsigned long>(user.GetBundleId()));
    }
    return true;
  } catch (const std::exception&) {
    // `described` may be half filled at this point, so the caller has to discard it when the
    // result is false.
    return false;
  }
}

// Keeps the order of `refs` but may return fewer entries, as services that left meanwhile are
// dropped.
std::vector<ServiceReferenceDTO> DescribeServices(const std::vector<ServiceReferenceU>& refs) {
  std::vector<ServiceReferenceDTO> described;
  for (const auto& ref : refs) {
    ServiceReferenceDTO service;
    if (DescribeService(ref, service)) {
      described.push_back(std::move(service));
    }
  }
  return described;
}

// The services that would satisfy `ref` right now, best first, the component's own left out.
std::vector<ServiceReferenceU> Candidates(const Bundle& bundle, const ReferenceMetadata& ref,
                                          unsigned long ownId) {
  std::vector<ServiceReferenceU> found;
  try {
    auto context = bundle.GetBundleContext();
    for (auto& candidate :
         context.GetServiceReferences(ref.interfaceName.str(), ref.target.str())) {
      const Any owner = candidate.GetProperty(service::component::ComponentConstants::COMPONENT_ID);
      // Services that do not come from a component lack this property; the cast then gives null
      // and they stay in.
      if (const auto* id = any_cast<unsigned long>(&owner); id && *id == ownId) {
        continue;
      }
      found.push_back(std::move(candidate));
      // A reference to a single service needs only the first candidate. The test has to come after
      // the skip above, or the component's own service could take that place and hide a usable one
      // behind it.
      if (!ref.multiple) {
        break;
      }
    }
  } catch (const std::exception&) {
    // The bundle is stopping: nothing satisfies it any more.
    found.clear();
  }
  return found;
}

// The returned future is ready at once and keeps its state alive after the local promise is gone.
std::shared_future<void> Done() {
  std::promise<void> done;
  done.set_value();
  return done.get_future().share();
}

}  // namespace

// Held weakly, so this service does not keep the runtime alive. Methods that need it lock the
// pointer for their own duration and handle null.
IntrospectionService::IntrospectionService(std::weak_ptr<scrimpl::ServiceComponentRuntime> scr)
    : runtime(std::move(scr)) {}

// The object must already be owned by a shared_ptr: otherwise weak_from_this() is empty and the
// listener ignores every event.
void IntrospectionService::FollowInstallations(BundleContext context) {
  {
    std::lock_guard<std::mutex> hold(mutex);
    // Set before the listener is added, so that it can stand in for bundles whose installation was
    // not seen.
    followedSince = Now();
  }
  std::weak_ptr<IntrospectionService> self = weak_from_this();
  // Removed with the runtime bundle's other listeners when it stops.
  context.AddBundleListener([self](const BundleEvent& event) {
    const BundleEvent::Type type = event.GetType();
    if (type != BundleEvent::BUNDLE_INSTALLED && type != BundleEvent::BUNDLE_UNINSTALLED) {
      return;  // every bundle start and stop passes here; only these two concern it
    }
    // The listener holds only a weak pointer, so it does not prolong the service's life. Once
    // locked, the service cannot go away while its table is changed.
    const auto service = self.lock();
    if (!service) {
      return;
    }
    const long id = event.GetBundle().GetBundleId();
    // Events may arrive on other threads than the one calling Describe; the mutex guards both
    // installedAt and followedSince.
    std::lock_guard<std::mutex> hold(service->mutex);
    if (type == BundleEvent::BUNDLE_INSTALLED) {
      service->installedAt[id] = Now();
    } else {
      // Dropped so that the table does not grow with bundles that come and go.
      service->installedAt.erase(id);
    }
  });
}

IntrospectionService::DescriptionDTO IntrospectionService::Describe(
    const ComponentManager& manager) const {
  unsigned long lastModified = 0;
  {
    std::lock_guard<std::mutex> hold(mutex);
    auto it = installedAt.find(manager.GetBundle().GetBundleId());
    // A bundle without an entry was there before the following began and gets that time instead.
    // If it began at 1000, a bundle installed at 1500 shows 1500 and an older one 1000.
    lastModified = it == installedAt.end() ? followedSince : it->second;
  }
  // Runs after the lock is released, so the mutex is not held while the whole description is
  // gathered.
  return DescribeComponent(manager, lastModified);
}

namespace {

// Makes the order of the answers repeatable. Names are unique within a bundle, as ReadComponents
// refuses duplicates, so no two managers of one bundle compare equal.
void SortByName(std::vector<std::shared_ptr<ComponentManager>>& managers) {
  std::sort(managers.begin(), managers.end(), [](const auto& a, const auto& b) {
    return a->Metadata().name.str() < b->Metadata().name.str();
  });
}

}  // namespace

// One bundle's components only: a question about one component costs the same however many
// bundles the runtime manages.
std::vector<std::shared_ptr<ComponentManager>> IntrospectionService::Managers(long bundleId) const {
  // Stays empty when the runtime is gone, so the caller sees no components rather than an error.
  std::vector<std::shared_ptr<ComponentManager>> managers;
  if (auto scr = runtime.lock()) {
    managers = scr->ComponentsOf(bundleId);
  }
  SortByName(managers);
  return managers;
}

// Uses only the bundle id and the name, so a description whose other fields are out of date still
// finds its component. Throws instead of returning null, which lets callers use the result
// unchecked. The shared pointer keeps the manager alive after the runtime is unlocked again.
std::shared_ptr<ComponentManager> IntrospectionService::Find(
    const DescriptionDTO& description) const {
  if (auto scr = runtime.lock()) {
    if (auto manager = scr->Find(static_cast<long>(description.bundle.id), description.name)) {
      return manager;
    }
  }
  throw std::out_of_range("no component \"" + description.name + "\" in an active bundle with id " +
                          std::to_string(description.bundle.id));
}

std::vector<IntrospectionService::DescriptionDTO> IntrospectionService::GetComponentDescriptionDTOs(
    const std::vector<Bundle>& bundles) const {
  // Every bundle's: one snapshot of the runtime's table, not one per bundle.
  std::vector<std::vector<std::shared_ptr<ComponentManager>>> groups;
  // Only an empty argument means all bundles. A list holding nothing but invalid bundles gives an
  // empty answer, and a bundle listed twice is described twice.
  if (bundles.empty()) {
    if (auto scr = runtime.lock()) {
      for (auto& entry : scr->Components()) {
        groups.push_back(std::move(entry.second));
        SortByName(groups.back());
      }
    }
  } else {
    for (const auto& bundle : bundles) {
      if (bundle) {
        groups.push_back(Managers(bundle.GetBundleId()));
      }
    }
  }
  std::vector<DescriptionDTO> described;
  for (const auto& managers : groups) {
    for (const auto& manager : managers) {
      // Inside the inner loop, so that a failure costs one component and not the rest of the list.
      try {
        described.push_back(Describe(*manager));
      } catch (const std::exception&) {
        // Its bundle left meanwhile.
      }
    }
  }
  return described;
}

IntrospectionService::DescriptionDTO IntrospectionService::GetComponentDescriptionDTO(
    const Bundle& bundle, const std::string& name) const {
  // An invalid bundle takes the same way as a vanished runtime or an unknown name: all end in a
  // default-constructed description, where Find would throw.
  if (auto scr = bundle ? runtime.lock() : nullptr) {
    if (auto manager = scr->Find(bundle.GetBundleId(), name)) {
      try {
        return Describe(*manager);
      } catch (const std::exception&) {
        // Its bundle left meanwhile.
      }
    }
  }
  return DescriptionDTO{};
}

std::vector<IntrospectionService::ConfigurationDTO>
IntrospectionService::GetComponentConfigurationDTOs(const DescriptionDTO& description) const {
  const auto manager = Find(description);
  // Taken once and used throughout, so that the id, phase and bound services in the answer belong
  // to the same moment. Calling Inspect again further down could mix two states.
  const auto snapshot = manager->Inspect();
  std::vector<ConfigurationDTO> configurations;
  // A disabled component has no configuration; an enabled one gets exactly one, even when it is
  // unsatisfied.
  if (!snapshot.enabled) {
    return configurations;
  }
  const ComponentMetadata& md = manager->Metadata();
  ConfigurationDTO configuration;
  configuration.description = Describe(*manager);
  configuration.id = snapshot.id;
  configuration.properties.insert(md.properties.begin(), md.properties.end());
  // Name and id are assigned after the manifest's properties are inserted, so they replace
  // properties declared under the same keys.
  configuration.properties[service::component::ComponentConstants::COMPONENT_NAME] = md.name.str();
  configuration.properties[service::component::ComponentConstants::COMPONENT_ID] = snapshot.id;
  using Phase = ComponentManager::Snapshot::Phase;
  // There is no default branch, so a phase added to the snapshot needs its own case here, or the
  // state keeps its initial value.
  switch (snapshot.phase) {
    case Phase::Active:
      configuration.state = dto::ComponentState::ACTIVE;
      break;
    case Phase::Satisfied:
      configuration.state = dto::ComponentState::SATISFIED;
      break;
    case Phase::Unsatisfied:
      configuration.state = dto::ComponentState::UNSATISFIED_REFERENCE;
      break;
  }
  for (std::size_t i = 0; i < md.references.size(); ++i) {
    const auto& ref = md.references[i];
    if (snapshot.phase != Phase::Unsatisfied) {
      // Entry i of `bound` belongs to reference i of the metadata; a missing entry is shown as a
      // reference without services. The conditional yields a temporary, which the const reference
      // keeps alive to the end of this block.
      const auto& services =
          i < snapshot.bound.size() ? snapshot.bound[i].services : std::vector<ServiceReferenceU>{};
      configuration.satisfiedReferences.push_back(
          {ref.name.str(), ref.target.str(), DescribeServices(services)});
      continue;
    }
    // Not bound: show what would bind now. A component whose creation failed has no reference
    // to blame and shows none unsatisfied.
    const auto candidates = Candidates(manager->GetBundle(), ref, snapshot.id);
    // Only a mandatory reference without candidates is unsatisfied. One with "0..n" and no
    // candidates is listed as satisfied with an empty list of services.
    if (candidates.empty() && !ref.optional) {
      configuration.unsatisfiedReferences.push_back({ref.name.str(), ref.target.str(), {}});
    } else {
      configuration.satisfiedReferences.push_back(
          {ref.name.str(), ref.target.str(), DescribeServices(candidates)});
    }
  }
  configurations.push_back(std::move(configuration));
  return configurations;
}

bool IntrospectionService::IsComponentEnabled(const DescriptionDTO& description) const {
  // An unknown component throws out_of_range here rather than counting as disabled.
  return Find(description)->Inspect().enabled;
}

// When the component is not found, the exception leaves this call directly and is not stored in
// the future. The same holds for DisableComponent.
std::shared_future<void> IntrospectionService::EnableComponent(const DescriptionDTO& description) {
  // The manager makes the transitions on this thread, unless another thread is making one of
  // its own, which then makes this one too before it lets go.
  Find(description)->SetEnabled(true);
  return Done();
}

std::shared_future<void> IntrospectionService::DisableComponent(const DescriptionDTO& description) {
  Find(description)->SetEnabled(false);
  return Done();
}

}  // namespace cppmicroservices::scrimpl
