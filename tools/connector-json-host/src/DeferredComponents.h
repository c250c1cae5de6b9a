#pragma once
// DeferredComponents: the components that offer connector::common::DeferredService, as the
// Declarative Services runtime describes them through its introspection service
// (cppmicroservices::service::component::runtime::ServiceComponentRuntime): bundle, component
// name, the message types that their "qz" start triggers declare, and the state the runtime
// gives each, so that the host shows what really happened rather than guessing from loaded
// libraries. Works the same on the project's framework and on the real one.
//
// The runtime is asked for its descriptions once; a component's state is asked for only when it
// is needed (list, or a message of one of its types), so that start-up costs one question
// however many components there are.
//
// For `convert`, beforeMessage()/afterMessage() tell which components a message activated and
// whose creation it tried and failed. Their cost does not grow with the number of deferred
// components: the runtime is asked about the components that declare the message's type and
// the others of their bundles (an activation may bring others of the same library with it), and
// when the message loaded libraries, about the components of the bundles of those libraries.
//
// Holds the runtime's service for its lifetime; destroy it before the framework stops. Used by
// one thread. The constructor throws std::runtime_error when no runtime service is registered
// (and what the framework throws for a context no longer valid); the other functions throw only
// std::bad_alloc: a component the runtime no longer knows is shown unsatisfied.
#include <cstddef>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/servicecomponent/runtime/ServiceComponentRuntime.hpp>

#include "FrameworkHost.h"

namespace connector::host {

struct DeclaredType {
  std::string messageType;  // as declared
  std::string typeName;     // empty for a plain declaration
  // The name under which the deferred loader registers its placeholder.
  std::string registeredName() const;
};

// What `list` shows of a component. "failed" is the host's own observation, for the runtimes
// have no state for a creation that threw: CppMicroServices keeps the component satisfied and
// tries again at the next request, the project's runtime shows it unsatisfied until its bundle
// restarts. It is shown only where a creation was seen to be tried: the component's library was
// loaded by the message, or the runtime's state of it changed. A message the serializer refuses
// before asking for the service (one without a "value") tries nothing.
enum class ComponentState { Unsatisfied, Inactive, Active, Failed, Disabled };
const char* stateText(ComponentState state) noexcept;

struct DeferredComponent {
  std::string name;
  std::string bundle;
  long bundleId = 0;
  std::vector<DeclaredType> declaredTypes;
  ComponentState state = ComponentState::Inactive;
  // For an unsatisfied component, the references the runtime finds no service for, each as
  // "<name> (<interface>)".
  std::vector<std::string> missingReferences;
};

class DeferredComponents final {
 public:
  explicit DeferredComponents(cppmicroservices::BundleContext context);

  // Every deferred component, by bundle id and then name, with its state now.
  std::vector<DeferredComponent> all();

  struct Change {
    const DeferredComponent* component;
    bool activated;  // false: its creation failed
  };
  // Call around the conversion of a message of type `messageType` (its "type" text).
  void beforeMessage(const std::string& messageType);
  std::vector<Change> afterMessage();

 private:
  struct Entry {
    cppmicroservices::service::component::runtime::dto::ComponentDescriptionDTO description;
    DeferredComponent shown;
    bool stateKnown = false;  // shown.state is the runtime's answer (or the host's "failed")
  };
  ComponentState runtimeState(const Entry& entry,
                              std::vector<std::string>* missingReferences = nullptr) const;
  void learnState(Entry& entry);
  void refresh(Entry& entry, std::vector<Change>& changes);
  // The bundles whose libraries were loaded since the process had loaded `loadsBefore`.
  std::vector<long> bundlesLoadedSince(unsigned long long loadsBefore) const;

  std::shared_ptr<cppmicroservices::service::component::runtime::ServiceComponentRuntime> runtime;
  std::vector<Entry> entries;
  std::multimap<std::string, std::size_t> byRegisteredName;
  std::map<long, std::vector<std::size_t>> byBundle;
  // Bundle ids by the file name of their library, and the location of each.
  std::multimap<std::string, long> bundlesByFileName;
  std::map<long, std::string> locations;
  std::vector<std::size_t> candidates;
  std::vector<ComponentState> candidateStates;  // the runtime's state of each before the message
  std::vector<std::size_t> watched;             // the candidates and the rest of their bundles
  unsigned long long loadsBefore = 0;
};

// Write what `list` shows: a table for people, or one JSON document (README: `list --json`),
// which also says whether a JSON serializer service is registered and which libraries the host
// skipped, and why.
void printComponents(const std::vector<DeferredComponent>& components, std::ostream& out);
void printComponentsJson(const std::vector<DeferredComponent>& components, bool jsonSerializer,
                         const std::vector<SkippedLibrary>& skipped, std::ostream& out);

}  // namespace connector::host
