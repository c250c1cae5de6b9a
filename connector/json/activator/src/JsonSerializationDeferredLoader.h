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
// Threads: Activate, Deactivate and destruction come from the component runtime; watcher
// callbacks from any thread delivering service events; placeholders and loads from any thread
// that serializes or deserializes, possibly nested on one thread. `mutex` guards `toLoad` only
// and is never held while a service is got. Failures of a load are logged and swallowed; a
// placeholder whose re-dispatch comes back to itself on the same thread (no real handler was
// registered) throws std::runtime_error "No handler was registered for <name> after loading"
// instead of recursing.
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <connector/common/DeferredService.h>
#include <connector/json/JsonSerializer.h>
#include <connector/us_common/ServiceReferenceWatcher.h>
#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/ServiceReference.h>
#include <cppmicroservices/servicecomponent/ComponentContext.hpp>

#include "ToLoad.h"

namespace connector::json {

namespace detail {
// Grants tests a look at the pending table and the private operations; defined by tests only.
struct DeferredLoaderTestAccess;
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
  using Reference = cppmicroservices::ServiceReference<connector::common::DeferredService>;

  void addDeferredService(const Reference& reference);
  void removeDeferredService(const Reference& reference);
  void load(const std::string& messageType);

  std::mutex mutex;  // guards toLoad, and nothing else
  std::shared_ptr<JsonSerializer> serializer;
  connector::us_common::ServiceReferenceWatcher<connector::common::DeferredService> watcher;
  std::unordered_map<std::string, std::set<std::shared_ptr<ToLoad>>> toLoad;
  cppmicroservices::BundleContext bundleContext;
};

}  // namespace connector::json
