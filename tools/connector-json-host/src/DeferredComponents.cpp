/*
 * Keeps track of the components that offer a DeferredService and works out which of them a message
 * activated or failed to create. The constructor takes a snapshot of the runtime's descriptions
 * and indexes it by message type, bundle and library file name. The caller brackets each
 * conversion with beforeMessage(), which records states and the library count, and afterMessage(),
 * which compares them with the new ones. Remembered states live in `entries` and are shared by
 * both calls and by all(), so the order of calls matters. The print functions at the end only
 * format the copies that all() returns.
 */
#include "DeferredComponents.h"

#include <link.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <Poco/JSON/Array.h>
#include <cppmicroservices/Any.h>
#include <cppmicroservices/Bundle.h>
#include <cppmicroservices/ServiceInterface.h>

#include <connector/common/DeferredService.h>
#include <connector/start_triggers/StartTriggers.h>

#include "DisplayText.h"
#include "JsonReport.h"
#include "LoadedLibraries.h"

namespace connector::host {

namespace scr = cppmicroservices::service::component::runtime;

namespace {

// Read as the deferred loader reads it; repeats stay, so that `list` shows what was written.
std::vector<DeclaredType> declaredTypesOf(
    const std::unordered_map<std::string, cppmicroservices::Any>& properties) {
  std::vector<DeclaredType> types;
  const auto qz = properties.find("qz");
  // A component without this property is kept with an empty list, which the table shows as
  // declaring no message types.
  if (qz == properties.end()) {
    return types;
  }
  for (auto& [messageType, typeName] : connector::start_triggers::messageTypesOf(qz->second)) {
    types.push_back({std::move(messageType), std::move(typeName)});
  }
  return types;
}

// How many libraries the process has loaded so far; the C library counts them, so reading it
// costs one callback whatever the number of libraries.
unsigned long long libraryLoads() {
  unsigned long long loads = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t size, void* data) {
        // The C library passes the size of the record it filled in. One that lacks this counter
        // leaves the result at 0, so two readings are equal and no bundle counts as newly loaded.
        if (size >= offsetof(dl_phdr_info, dlpi_adds) + sizeof(info->dlpi_adds)) {
          *static_cast<unsigned long long*>(data) = info->dlpi_adds;
        }
        // A value other than 0 ends the walk after the first library; the counter is the same in
        // each record.
        return 1;
      },
      &loads);
  return loads;
}

// Equal text settles the question without touching the disk. Otherwise the file system decides, so
// a link and its target count as the same file; if either cannot be examined, the answer is false.
bool sameFile(const std::string& a, const std::string& b) {
  if (a == b) {
    return true;
  }
  std::error_code failed;
  return std::filesystem::equivalent(a, b, failed);
}

// Services are matched by interface name, the form in which a description lists them.
bool offersDeferredService(const scr::dto::ComponentDescriptionDTO& description) {
  const std::string iid = us_service_interface_iid<connector::common::DeferredService>();
  return std::find(description.serviceInterfaces.begin(), description.serviceInterfaces.end(),
                   iid) != description.serviceInterfaces.end();
}

}  // namespace

// The name to match against a message: a short name such as "hello" becomes "connector/v1/hello",
// while "greeting/farewell" stays as it is.
std::string DeclaredType::registeredName() const {
  return connector::start_triggers::registeredNameOf(messageType);
}

const char* stateText(ComponentState state) noexcept {
  switch (state) {
    case ComponentState::Unsatisfied:
      return "unsatisfied";
    case ComponentState::Inactive:
      return "inactive";
    case ComponentState::Active:
      return "active";
    case ComponentState::Failed:
      return "failed";
    case ComponentState::Disabled:
      return "disabled";
  }
  // Reached only by a value outside the enumeration.
  return "unknown";
}

DeferredComponents::DeferredComponents(cppmicroservices::BundleContext context) {
  const auto reference = context.GetServiceReference<scr::ServiceComponentRuntime>();
  runtime = reference ? context.GetService(reference) : nullptr;
  if (!runtime) {
    // Without this service no state can be read, so construction fails here and the other methods
    // can use `runtime` without a test.
    throw std::runtime_error(
        "the Declarative Services runtime registers no ServiceComponentRuntime service");
  }
  std::vector<scr::dto::ComponentDescriptionDTO> descriptions =
      runtime->GetComponentDescriptionDTOs();
  // The runtimes list components in orders of their own; bundle id and name keep the table the
  // same on both.
  std::sort(descriptions.begin(), descriptions.end(), [](const auto& a, const auto& b) {
    // Ids compare as numbers, so bundle 3 comes before bundle 10; the name decides only within one
    // bundle.
    return a.bundle.id != b.bundle.id ? a.bundle.id < b.bundle.id : a.name < b.name;
  });
  for (scr::dto::ComponentDescriptionDTO& description : descriptions) {
    if (!offersDeferredService(description)) {
      continue;
    }
    Entry entry;
    entry.shown.name = description.name;
    entry.shown.bundle = description.bundle.symbolicName;
    entry.shown.bundleId = static_cast<long>(description.bundle.id);
    // The properties have to be read before the description is moved into the entry below.
    entry.shown.declaredTypes = declaredTypesOf(description.properties);
    entry.description = std::move(description);
    for (const DeclaredType& type : entry.shown.declaredTypes) {
      // The indexes hold positions, not pointers, because `entries` may reallocate while it grows.
      // entries.size() is the position this entry gets when it is appended below, so both indexes
      // must be filled before that.
      byRegisteredName.emplace(type.registeredName(), entries.size());
    }
    byBundle[entry.shown.bundleId].push_back(entries.size());
    entries.push_back(std::move(entry));
  }
  // Where each bundle's library is, to tell the bundles of the libraries a message loads.
  for (const cppmicroservices::Bundle& bundle : context.GetBundles()) {
    // Bundles without a deferred service are left out, so the search after a message looks only at
    // libraries that can matter.
    if (byBundle.count(bundle.GetBundleId()) != 0) {
      const std::string location = bundle.GetLocation();
      locations[bundle.GetBundleId()] = location;
      // The file name is only a quick key; bundlesLoadedSince() confirms a match by comparing the
      // files themselves.
      bundlesByFileName.emplace(std::filesystem::path(location).filename().string(),
                                bundle.GetBundleId());
    }
  }
}

// Asks the runtime the first time only. Later calls keep the remembered state, which is the
// baseline for noticing a change and may be a failure that the runtime itself does not report.
void DeferredComponents::learnState(Entry& entry) {
  if (!entry.stateKnown) {
    entry.shown.state = runtimeState(entry);
    entry.stateKnown = true;
  }
}

// `before` must be an earlier result of libraryLoads(). If the count has not moved, the list of
// libraries is not read at all, which keeps messages that load nothing cheap.
std::vector<long> DeferredComponents::bundlesLoadedSince(unsigned long long before) const {
  const unsigned long long loads = libraryLoads();
  std::vector<long> bundles;
  if (loads == before) {
    return bundles;
  }
  const std::vector<std::string> libraries = loadedLibraries();
  // The newest ones; more if some were unloaded meanwhile, which costs a look at a few more.
  const std::size_t added = static_cast<std::size_t>(loads - before);
  // With 30 libraries listed and the count gone from 40 to 42, the search starts at 28 and looks
  // at the last two. If more were added than are listed now, it starts at 0 instead of wrapping
  // below zero.
  const std::size_t first = libraries.size() > added ? libraries.size() - added : 0;
  for (std::size_t i = first; i < libraries.size(); ++i) {
    const auto [from, to] =
        bundlesByFileName.equal_range(std::filesystem::path(libraries[i]).filename().string());
    for (auto it = from; it != to; ++it) {
      // Two folders may hold libraries of the same name, so the name alone does not prove that
      // this bundle was loaded.
      if (sameFile(libraries[i], locations.at(it->second))) {
        bundles.push_back(it->second);
      }
    }
  }
  return bundles;
}

// Reduces the component's configurations to one state. One active configuration is enough for
// Active; failing that, one satisfied configuration gives Inactive. With neither, or with no
// configuration at all, the component is Unsatisfied, and only then is `missing` filled. The
// remembered state is left alone, so callers can compare the two.
ComponentState DeferredComponents::runtimeState(const Entry& entry,
                                                std::vector<std::string>* missing) const {
  std::vector<scr::dto::ComponentConfigurationDTO> configurations;
  try {
    if (!runtime->IsComponentEnabled(entry.description)) {
      return ComponentState::Disabled;
    }
    configurations = runtime->GetComponentConfigurationDTOs(entry.description);
  } catch (const std::exception&) {
    // The runtime no longer knows the component (std::out_of_range): its bundle has stopped.
    return ComponentState::Unsatisfied;
  }
  bool satisfied = false;
  for (const scr::dto::ComponentConfigurationDTO& configuration : configurations) {
    if (configuration.state == scr::dto::ComponentState::ACTIVE) {
      return ComponentState::Active;
    }
    satisfied = satisfied || configuration.state == scr::dto::ComponentState::SATISFIED;
  }
  if (!satisfied && missing != nullptr) {
    for (const scr::dto::ComponentConfigurationDTO& configuration : configurations) {
      for (const scr::dto::UnsatisfiedReferenceDTO& reference :
           configuration.unsatisfiedReferences) {
        // The unsatisfied reference is looked up by name in the description to find its interface,
        // giving for example "JsonSerializer (connector::json::JsonSerializer)". Without a match
        // the name stands alone.
        const auto declared =
            std::find_if(entry.description.references.begin(), entry.description.references.end(),
                         [&](const scr::dto::ReferenceDTO& r) { return r.name == reference.name; });
        std::string shown = reference.name;
        if (declared != entry.description.references.end()) {
          shown += " (" + declared->interfaceName + ")";
        }
        // Several configurations can lack the same reference; it is listed once, in the order
        // first met.
        if (std::find(missing->begin(), missing->end(), shown) == missing->end()) {
          missing->push_back(std::move(shown));
        }
      }
    }
  }
  return satisfied ? ComponentState::Inactive : ComponentState::Unsatisfied;
}

// Asks the runtime about each entry again and returns copies. It also updates the remembered
// states, so an activation first seen here is not reported by a later afterMessage().
std::vector<DeferredComponent> DeferredComponents::all() {
  std::vector<DeferredComponent> components;
  for (Entry& entry : entries) {
    // The list is appended to, so what an earlier call found has to go first.
    entry.shown.missingReferences.clear();
    const ComponentState now = runtimeState(entry, &entry.shown.missingReferences);
    // A failure the host saw stays shown until the runtime reports the component active.
    if (!(entry.shown.state == ComponentState::Failed && now != ComponentState::Active)) {
      entry.shown.state = now;
    }
    // Keeps learnState() from replacing a state that was settled here.
    entry.stateKnown = true;
    components.push_back(entry.shown);
  }
  return components;
}

// Must run before the message is converted and be followed by afterMessage(). `messageType` is
// compared with registered names, so it has to be the full name. A type that nobody declared
// leaves no candidates, but the library count is still taken.
void DeferredComponents::beforeMessage(const std::string& messageType) {
  candidates.clear();
  candidateStates.clear();
  watched.clear();
  const auto [first, last] = byRegisteredName.equal_range(messageType);
  for (auto it = first; it != last; ++it) {
    Entry& entry = entries[it->second];
    learnState(entry);
    // Only a satisfied component has a service that the loader can ask for.
    const ComponentState state = entry.shown.state;
    // A component that failed earlier stays a candidate, because a later message may ask for it
    // again and succeed. An active one has nothing left to report.
    if (state == ComponentState::Inactive || state == ComponentState::Failed) {
      candidates.push_back(it->second);
      // The runtime is asked afresh instead of using the remembered state: after a failure that
      // one says Failed while the runtime may say Inactive, and comparing the two later would look
      // like a change.
      candidateStates.push_back(runtimeState(entry));
    }
  }
  for (std::size_t candidate : candidates) {
    // The candidate's neighbours in the bundle are watched too, so that one becoming active with
    // it is also named. The list includes the candidate itself.
    for (std::size_t index : byBundle[entries[candidate].shown.bundleId]) {
      if (std::find(watched.begin(), watched.end(), index) == watched.end()) {
        learnState(entries[index]);
        watched.push_back(index);
      }
    }
  }
  // Read last, so that a library loaded during the queries above is not put down to the message.
  loadsBefore = libraryLoads();
}

// Reports a component the first time it is seen active. A remembered Failed gives way only to
// Active; other states follow the runtime. From Inactive to Active gives one change, and a second
// call then gives none.
void DeferredComponents::refresh(Entry& entry, std::vector<Change>& changes) {
  learnState(entry);
  const ComponentState now = runtimeState(entry);
  if (now == ComponentState::Active && entry.shown.state != ComponentState::Active) {
    changes.push_back({&entry.shown, true});
  }
  if (now == ComponentState::Active || entry.shown.state != ComponentState::Failed) {
    entry.shown.state = now;
  }
}

// Looks first at the watched components, then at bundles whose library was loaded meanwhile, and
// last for candidates whose creation failed. The changes point into `entries`, which does not grow
// after construction, but a later call may alter the state they show.
std::vector<DeferredComponents::Change> DeferredComponents::afterMessage() {
  std::vector<Change> changes;
  for (std::size_t index : watched) {
    refresh(entries[index], changes);
  }
  // Finds activations outside the watched bundles, such as those caused by a message whose type no
  // component declared.
  const std::vector<long> loadedBundles = bundlesLoadedSince(loadsBefore);
  for (long bundle : loadedBundles) {
    for (std::size_t index : byBundle[bundle]) {
      if (std::find(watched.begin(), watched.end(), index) != watched.end()) {
        continue;  // asked about above
      }
      Entry& entry = entries[index];
      // With an earlier state on record, only a real change is reported. Without one there is
      // nothing to compare with, which the code below deals with.
      if (entry.stateKnown) {
        refresh(entry, changes);
        continue;
      }
      // Its library was not loaded before this message, so none of its components was active.
      learnState(entry);
      if (entry.shown.state == ComponentState::Active) {
        changes.push_back({&entry.shown, true});
      }
    }
  }
  // The loader asks the runtime for a candidate when the message reaches its placeholder; if
  // no candidate of the type became active, a request that was made failed. One was made where
  // the creation left a trace: the component's library loaded, or the runtime's state changed.
  const bool served = std::any_of(candidates.begin(), candidates.end(), [&](std::size_t index) {
    return entries[index].shown.state == ComponentState::Active;
  });
  // One active candidate means that the message was served. Others of the same type are then not
  // marked as failed, even if their library was loaded as well.
  if (!served) {
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      Entry& entry = entries[candidates[i]];
      const bool loaded = std::find(loadedBundles.begin(), loadedBundles.end(),
                                    entry.shown.bundleId) != loadedBundles.end();
      // A message refused before any creation leaves the library unloaded and the state as it was,
      // so `tried` is false and nothing is reported. If the first creation fails after loading the
      // library, `loaded` makes it true.
      const bool tried = loaded || runtimeState(entry) != candidateStates[i];
      // A component already shown as failed is not reported again, so the same broken type sent
      // twice gives one report.
      if (tried && entry.shown.state != ComponentState::Failed) {
        entry.shown.state = ComponentState::Failed;
        changes.push_back({&entry.shown, false});
      }
    }
  }
  // The candidates belong to one message; a second call without beforeMessage() must not judge
  // them again.
  candidates.clear();
  candidateStates.clear();
  return changes;
}

// Names come from bundles and manifests, so they pass through displayText() before they reach the
// terminal. A component takes one line, followed by indented lines for its missing references and
// its types.
void printComponents(const std::vector<DeferredComponent>& components, std::ostream& out) {
  if (components.empty()) {
    out << "no deferred services registered\n";
    return;
  }
  for (const DeferredComponent& component : components) {
    out << displayText(component.name) << " (bundle " << displayText(component.bundle)
        << "): " << stateText(component.state) << "\n";
    for (const std::string& reference : component.missingReferences) {
      out << "  lacks reference " << displayText(reference) << "\n";
    }
    if (component.declaredTypes.empty()) {
      out << "  declares no message types\n";
    }
    for (const DeclaredType& type : component.declaredTypes) {
      out << "  " << displayText(type.registeredName());
      // The declared form is shown only where it differs: "hello" appears beside
      // "connector/v1/hello", while "greeting/farewell" is printed once.
      if (type.registeredName() != type.messageType) {
        out << " (declared as \"" << displayText(type.messageType) << "\")";
      }
      if (!type.typeName.empty()) {
        out << ", C++ type " << displayText(type.typeName);
      }
      out << "\n";
    }
  }
}

// Carries the same facts as the text table, plus the bundle ids and the skipped libraries. Names
// go in without displayText(), so a script gets them as they were declared. Empty lists are
// written as empty arrays, so the keys do not depend on the content.
void printComponentsJson(const std::vector<DeferredComponent>& components, bool jsonSerializer,
                         const std::vector<SkippedLibrary>& skipped, std::ostream& out) {
  // Poco's Ptr takes ownership of the new array and shares it with the objects it is put into.
  Poco::JSON::Array::Ptr list = new Poco::JSON::Array;
  for (const DeferredComponent& component : components) {
    Poco::JSON::Array::Ptr types = new Poco::JSON::Array;
    for (const DeclaredType& type : component.declaredTypes) {
      Poco::JSON::Object::Ptr entry = orderedObject();
      // Both forms are always present here, unlike in the text table, so a script need not work
      // out one from the other.
      entry->set("name", type.registeredName());
      entry->set("declared", type.messageType);
      entry->set("class", textOrNull(type.typeName));
      types->add(entry);
    }
    Poco::JSON::Object::Ptr entry = orderedObject();
    entry->set("component", component.name);
    entry->set("bundle", component.bundle);
    entry->set("bundleId", component.bundleId);
    entry->set("state", std::string(stateText(component.state)));
    Poco::JSON::Array::Ptr missing = new Poco::JSON::Array;
    for (const std::string& reference : component.missingReferences) {
      missing->add(reference);
    }
    entry->set("missingReferences", missing);
    entry->set("types", types);
    list->add(entry);
  }
  Poco::JSON::Array::Ptr skippedList = new Poco::JSON::Array;
  for (const SkippedLibrary& library : skipped) {
    Poco::JSON::Object::Ptr entry = orderedObject();
    entry->set("library", library.library);
    entry->set("reason", library.reason);
    skippedList->add(entry);
  }
  // Only the content is passed on; the "version" member that opens the document is added by
  // writeReport().
  writeReport(out,
              {{"jsonSerializer", jsonSerializer}, {"components", list}, {"skipped", skippedList}});
}

}  // namespace connector::host
