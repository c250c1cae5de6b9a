#pragma once
// JsonSerializationDeferredLoader: the immediate component that lets other bundles' services stay
// inactive until one of their JSON message types is first used.
//
// Each service registered under connector::common::DeferredService declares message types in its
// property "qz" -> "embeddedConnector.startTriggers.messageTypes" (see StartTriggers.h). On every
// arrival of such a service the loader records it as pending under each name it declares and
// registers a placeholder pair for the name with registerTypeIfNotRegistered (which changes
// nothing for a name that is taken, and lets a placeholder registered without a type name learn
// the one a later declaration gives). The first use of a name runs a load: every service pending
// for it is got once through the loader's bundle context, which activates it (it is expected to
// register its real handlers), and the placeholder then hands the message back to the
// serializer, which reaches the real handler from then on.
//
// Promises:
// - A use of a declared name whose service is registered and activates without failing reaches
//   the real handler that the activation registered: also when it arrives while another thread
//   is activating the service (it blocks until that activation is finished), and across loader
//   restarts (see DeferredClaims.h).
// - A service registration is activated at most once by the loaders of one serializer.
// - Several services declaring one name are all activated by its first use, the one the framework
//   prefers (highest "service.ranking", then lowest "service.id") last, so that its handler is the
//   one that stays; an activation that replaces a handler another service registered is reported
//   as a warning naming both.
// - After an activation that failed or was skipped, the placeholders of every name still pending
//   for another registration are registered again, in case the failing activation took them
//   with it.
// - A use that comes back to the placeholder on the same thread with nothing left to load throws
//   std::runtime_error: "Activation of deferred service <service> failed at <UTC time> (<why>), so
//   no handler was registered for <name>" when the last activation for the name failed, else
//   "No handler was registered for <name> after loading" (with a warning, once, naming an
//   activated service that declared the name and did not register it). Activations on two
//   threads that need each other's names fail one of the uses with "Deferred activation cycle:
//   ..." instead of waiting for ever. Failures of the activations themselves are logged and
//   swallowed.
//
// Ownership: always owned by a std::shared_ptr (Activate throws std::bad_weak_ptr otherwise). The
// watcher callbacks and the placeholders hold it only weakly; a placeholder whose serializer has
// no active loader throws std::runtime_error "Deferred loader not available".
//
// Threads: Activate, Deactivate and destruction come from the component runtime; arrivals and
// departures from any thread delivering service events; placeholders and loads from any thread
// that serializes or deserializes, possibly nested on one thread. Teardown (Deactivate, the
// destructor) never throws, also when logging fails.
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/ServiceReference.h>
#include <cppmicroservices/servicecomponent/ComponentContext.hpp>

#include <connector/common/DeferredService.h>
#include <connector/json/JsonSerializer.h>
#include <connector/us_common/ServiceReferenceWatcher.h>

#include "DeferredClaims.h"
#include "StartTriggers.h"

namespace connector::json {

namespace detail {
// Grants tests a look at the pending records; defined by tests only.
struct DeferredLoaderTestAccess;
struct PlaceholderCall;
}  // namespace detail

class JsonSerializationDeferredLoader
    : public std::enable_shared_from_this<JsonSerializationDeferredLoader> {
 public:
  explicit JsonSerializationDeferredLoader(const std::shared_ptr<JsonSerializer>& serializer);
  JsonSerializationDeferredLoader(const JsonSerializationDeferredLoader&) = delete;
  JsonSerializationDeferredLoader& operator=(const JsonSerializationDeferredLoader&) = delete;
  virtual ~JsonSerializationDeferredLoader();

  // Keeps the component's bundle context, serves the serializer's placeholders from now on and
  // starts watching deferred services; those already registered get their placeholders on this
  // thread before Activate returns. Throws std::runtime_error (after an error record naming the
  // missing call) when the host set no process-wide framework.
  void Activate(
      const std::shared_ptr<cppmicroservices::service::component::ComponentContext>& context);
  // Stops serving the placeholders and watching: the records of every deferred service still
  // registered are dropped. The placeholders stay registered with the serializer, for the next
  // loader. Raises nothing of its own.
  void Deactivate(
      const std::shared_ptr<cppmicroservices::service::component::ComponentContext>& context);

 private:
  friend struct detail::DeferredLoaderTestAccess;
  friend struct detail::PlaceholderCall;
  using Reference = cppmicroservices::ServiceReference<connector::common::DeferredService>;
  using Record = detail::ActivationRecord;
  using Records = std::vector<std::shared_ptr<Record>>;

  // The record that finished last for a name, for the errors of later uses.
  struct Outcome {
    std::shared_ptr<Record> record;
    bool reported = false;  // its missing handler was warned about
  };

  // Takes the reference by value, so that the watcher's copy moves into the record.
  void addDeferredService(Reference reference);
  void removeDeferredService(const Reference& reference);
  // Registers a placeholder pair for each of `declarations`.
  void installPlaceholders(const std::vector<detail::Declaration>& declarations, bool announce);

  // Loads the records pending for `name`, as a placeholder of the name does.
  void load(const std::string& name);
  // The records pending for `name`, the framework's preferred service last.
  Records pendingInLoadOrder(const std::string& name);
  // Gets the service of a record this thread has claimed, and finishes the record.
  void activate(Record& record);
  // Takes `record` out of the pending lists of its names; returns the names whose lists still
  // hold another record. Caller holds `mutex`.
  std::vector<detail::Declaration> dropPending(const std::shared_ptr<Record>& record);
  // Drops a finished record from the pending lists and keeps its outcome for its names.
  void noteFinished(const std::shared_ptr<Record>& record, bool finishedHere);
  // Keeps a finished record for the errors of its names' later uses / indexes those kept by
  // name. Caller holds `mutex`.
  void keepOutcome(const std::shared_ptr<Record>& record);
  void indexOutcomes();
  // Whether a use of `name` on this thread has a record to load or to wait for.
  bool hasLoadable(const std::string& name);
  [[noreturn]] void refuseRedispatch(const std::string& name);

  // Lock order: `mutex`, then the claims' mutex; never the other way round. Neither is held
  // while a service is got or a handler runs.
  std::mutex mutex;  // guards `pending`, `finishedRecords` and `outcomes`
  std::shared_ptr<JsonSerializer> serializer;
  std::shared_ptr<detail::DeferredClaims> claims;  // shared with the serializer's other loaders
  connector::us_common::ServiceReferenceWatcher<connector::common::DeferredService> watcher;
  // Per registered name, the records not known to be finished, in arrival order.
  std::unordered_map<std::string, Records> pending;
  // The records finished since `outcomes` was last indexed, and per name the last one before.
  static constexpr std::size_t kOutcomesBatch = 64;
  std::vector<std::shared_ptr<Record>> finishedRecords;
  std::unordered_map<std::string, Outcome> outcomes;
  cppmicroservices::BundleContext bundleContext;  // set by Activate, before anything reads it
};

}  // namespace connector::json
