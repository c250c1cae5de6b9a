#pragma once
// JsonSerializationDeferredLoader: the immediate component that lets other bundles' services stay
// inactive until one of their JSON message types is first used.
//
// Each service registered under connector::common::DeferredService declares message types in its
// property "qz" -> "embeddedConnector.startTriggers.messageTypes". For every declared type the
// loader records the service as pending and registers a placeholder serializer and deserializer
// with the JSON serializer. The first use of the type runs a load: every pending service of the
// type is got once through the loader's bundle context, which activates it (it is expected to
// register its real handlers), and the placeholder then hands the message back to the serializer.
//
// Ownership: always owned by a std::shared_ptr (Activate throws std::bad_weak_ptr otherwise).
// The watcher callbacks and the placeholders hold it only weakly; a placeholder whose loader is
// gone throws std::runtime_error "Deferred loader not available".
//
// Several services declaring one type: the first use of the type activates every service still
// pending for it, in the reverse of the framework's order of preference, so that the service the
// framework prefers (highest "service.ranking", then lowest "service.id", the one registered
// first) is activated last; its handler, registered last, is the one that serves the type from
// then on. Each activation that replaces a handler that another service registered for one of
// its declared types is reported as a warning naming both. A declaration carrying a type name
// binds the placeholder to that class for serialization by message, whichever declaration of the
// name arrived first (the serializer cannot rebind a name in place, so the untyped placeholder is
// withdrawn and registered again: a use of that name on another thread at that very moment may
// find it unknown). A service arriving for a type while the type is loaded stays pending for it,
// and is loaded in the same call if the re-dispatch finds no real handler.
//
// Threads: Activate, Deactivate and destruction come from the component runtime; watcher
// callbacks from any thread delivering service events; placeholders and loads from any thread
// that serializes or deserializes, possibly nested on one thread. `mutex` guards the pending
// records, the claims and the wait-for relation, and is never held while a service is got. A thread
// that needs a record another thread is loading blocks until it is finished; one that would close
// a cycle of such waits (two activations that need each other's types, on two threads) fails
// instead with std::runtime_error "Deferred activation cycle: ..." naming both services. Failures
// of a load are logged and swallowed; a placeholder whose re-dispatch comes back to itself on the
// same thread (no real handler was registered) throws std::runtime_error "No handler was
// registered for <name> after loading", or "Activation of deferred service <service> failed, so
// no handler was registered for <name>" when the activation failed, instead of recursing.
//
// Teardown (Deactivate, the destructor) never throws, also when logging fails.
//
// A loader started anew on the same serializer takes over the placeholders that a loader which
// is gone (or deactivated) left registered, so the old names load through the new loader.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/ServiceReference.h>
#include <cppmicroservices/servicecomponent/ComponentContext.hpp>

#include <connector/common/DeferredService.h>
#include <connector/json/JsonSerializer.h>
#include <connector/us_common/ServiceReferenceWatcher.h>

#include "ToLoad.h"

namespace connector::json {

namespace detail {
// Grants tests a look at the pending table and the private operations; defined by tests only.
struct DeferredLoaderTestAccess;
// What the loader knows of one registered name of one serializer; shared by every loader of
// that serializer, and pointed to by the placeholders registered under it.
struct NameBinding;
}  // namespace detail

// A deferred service's message-type declarations, (type as declared, type name) in declaration
// order. Accepts every shape of the property: anything unexpected yields no declarations.
// Never throws.
std::vector<std::pair<std::string, std::string>> getStartTriggerMessageTypes(
    const cppmicroservices::ServiceReference<connector::common::DeferredService>& reference);

class JsonSerializationDeferredLoader
    : public std::enable_shared_from_this<JsonSerializationDeferredLoader> {
 public:
  explicit JsonSerializationDeferredLoader(const std::shared_ptr<JsonSerializer>& serializer);
  JsonSerializationDeferredLoader(const JsonSerializationDeferredLoader&) = delete;
  JsonSerializationDeferredLoader& operator=(const JsonSerializationDeferredLoader&) = delete;
  virtual ~JsonSerializationDeferredLoader();

  // Keeps the component's bundle context and starts watching deferred services; those already
  // registered get their placeholders on this thread before Activate returns.
  void Activate(
      const std::shared_ptr<cppmicroservices::service::component::ComponentContext>& context);
  // Stops watching: the records of every deferred service still registered are dropped. The
  // placeholders stay registered with the serializer. Raises nothing of its own.
  void Deactivate(
      const std::shared_ptr<cppmicroservices::service::component::ComponentContext>& context);

 private:
  friend struct detail::DeferredLoaderTestAccess;
  friend struct detail::NameBinding;
  using Reference = cppmicroservices::ServiceReference<connector::common::DeferredService>;

  using Records = std::vector<std::shared_ptr<ToLoad>>;
  // The records pending for one type: nearly always one, kept in place.
  using Pending = boost::container::small_vector<std::shared_ptr<ToLoad>, 1>;

  // The records pending for `messageType` as declared, whose name is bound in `binding` (null
  // when it never was): this loader's lists in the binding, or its own table's. Null when there
  // are none. With `make`, never null: the binding's lists are taken for this loader when no
  // loader has them and this one's table holds none of the name. Caller holds `mutex` and the
  // binding mutex.
  Pending* pendingIn(detail::NameBinding* binding, const std::string& messageType, bool make);
  // The same, finding the binding. Caller holds `mutex`.
  Pending* pendingFor(const std::string& messageType);
  // Drops the entry of `messageType` from this loader's table if `records`, found by
  // pendingFor(), is it and is empty. Caller holds `mutex`.
  void dropIfEmpty(const std::string& messageType, const Pending* records);
  // Every type with records pending, as declared, and its records. Takes `mutex`.
  std::vector<std::pair<std::string, Records>> pendingByType();

  // How many serializers' tables of names the process holds.
  static std::size_t tablesOfNames();

  // Takes the reference by value, so that the watcher's copy moves into the pending record.
  void addDeferredService(Reference reference);
  void removeDeferredService(const Reference& reference);
  // Loads the records pending for `messageType`; returns those it went through, in load order.
  Records load(const std::string& messageType);
  // The records pending for `messageType`, the framework's preferred service last.
  Records pendingInLoadOrder(const std::string& messageType);
  // Gets the service of a record this thread has claimed, and finishes the record.
  void activate(ToLoad& record);
  // Takes the records that a load went through out of the table, and keeps what the type's
  // later callers are told of a failed activation.
  void retire(const std::string& messageType, const Records& loaded);

  // Placeholders and what they call.
  // Registers the pair for `registeredName`, which `binding` holds, `messageType` as declared.
  void registerPlaceholders(const std::string& messageType, const std::string& registeredName,
                            const std::string& typeName, detail::NameBinding& binding);
  bool hasUnclaimed(const std::string& messageType);
  [[noreturn]] void refuseRedispatch(const std::string& messageType,
                                     const std::string& registeredName, const Records& loaded,
                                     detail::NameBinding& binding);
  // After an activation: the declared types whose real handler it replaces.
  void noteActivated(const ToLoad& record);
  enum class Claim {
    Mine,           // this call claimed the record and loads it
    ByThisType,     // another call loading the same message type has it (and leaves the table)
    ByAnotherCall,  // a load of another type, or this thread further out, has it
  };
  // Claims `record`, or waits until the call that claimed it has finished it.
  Claim claimOrWait(const std::shared_ptr<ToLoad>& record, const std::string& messageType);
  void finish(ToLoad& record, ToLoad::Outcome outcome) noexcept;

  std::mutex mutex;  // guards the pending records, failedFor, waiting and the claims
  std::shared_ptr<JsonSerializer> serializer;
  connector::us_common::ServiceReferenceWatcher<connector::common::DeferredService> watcher;
  // The records pending per declared type are kept with the type's name in the serializer's
  // table of bindings, which every arrival looks the name up in anyway: one table less to find
  // and grow for each type that a starting bundle declares. A name's lists there belong to one
  // loader at a time, the first to need them (nearly always the only loader of its
  // serializer); those are its bindings, listed here. Another loader that declares the name
  // keeps its records in its own table, `toLoad`.
  std::vector<detail::NameBinding*> ownBindings;
  // Keyed by views of the names in the serializer's table of bindings, which outlives it.
  std::unordered_map<std::string_view, Pending> toLoad;
  // Per message type, the service whose activation failed at its last load, for later callers.
  std::unordered_map<std::string, std::string> failedFor;
  // The wait-for relation: each waiting thread and the unfinished record that it waits for.
  std::unordered_map<std::thread::id, const ToLoad*> waiting;
  cppmicroservices::BundleContext bundleContext;
  std::atomic<bool> active{false};  // between Activate and Deactivate
};

}  // namespace connector::json
