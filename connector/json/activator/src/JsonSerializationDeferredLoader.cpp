#include "JsonSerializationDeferredLoader.h"

#include <exception>
#include <functional>
#include <stdexcept>
#include <thread>
#include <typeinfo>

#include <connector/diagnostics/Diagnostics.h>
#include <cppmicroservices/Any.h>
#include <cppmicroservices/AnyMap.h>
#include <cppmicroservices/Constants.h>
#include <cppmicroservices/ServiceReferenceBase.h>

namespace connector::json {

namespace {

using connector::diagnostics::diagnostic_severity;
using Reference = cppmicroservices::ServiceReference<connector::common::DeferredService>;

foundation::log::basic_diagnostic_logger<char> logger("connector::json::deferred");

const std::string kDefaultPrefix = "connector/v1/";

std::string registeredNameOf(const std::string& messageType) {
  if (messageType.find('/') != std::string::npos) {
    return messageType;
  }
  return kDefaultPrefix + messageType;
}

// Names a service in log records. Many deferred services are plain registrations without a
// "component.name", so fall back to the service id; this runs inside log statements and must not
// throw there.
std::string describeService(const Reference& reference) noexcept {
  try {
    const cppmicroservices::Any name = reference.GetProperty("component.name");
    if (!name.Empty()) {
      return name.ToString();
    }
    const cppmicroservices::Any id = reference.GetProperty(cppmicroservices::Constants::SERVICE_ID);
    if (!id.Empty()) {
      return "service.id=" + id.ToString();
    }
  } catch (...) {
    // Fall through to the anonymous form.
  }
  return "<unnamed>";  // short enough not to allocate
}

// Sets `loaded` whichever way the claiming load leaves the record: other threads wait for the
// flag without a time limit, so a failure while logging must not leave it unset.
class FinishOnExit final {
 public:
  explicit FinishOnExit(ToLoad& record) : record(record) {}
  FinishOnExit(const FinishOnExit&) = delete;
  FinishOnExit& operator=(const FinishOnExit&) = delete;
  ~FinishOnExit() { record.loaded.store(true); }

 private:
  ToLoad& record;
};

// The placeholders on this thread that are re-dispatching to their serializer, by serializer and
// message type. When a placeholder is entered again while it is re-dispatching, no real handler
// replaced it during the load, and calling the serializer again would recurse without bound.
using Redispatch = std::pair<const void*, std::string>;
thread_local std::set<Redispatch> serializeRedispatches;
thread_local std::set<Redispatch> deserializeRedispatches;

class RedispatchScope final {
 public:
  RedispatchScope(std::set<Redispatch>& active, Redispatch key)
      : active(active), position(active.insert(std::move(key)).first) {}
  RedispatchScope(const RedispatchScope&) = delete;
  RedispatchScope& operator=(const RedispatchScope&) = delete;
  ~RedispatchScope() { active.erase(position); }

 private:
  std::set<Redispatch>& active;
  std::set<Redispatch>::iterator position;
};

void refuseRecursiveRedispatch(const std::set<Redispatch>& active, const Redispatch& key) {
  if (active.count(key) != 0) {
    throw std::runtime_error("No handler was registered for " + registeredNameOf(key.second) +
                             " after loading");
  }
}

// The framework's no-throw text form. A text's text form is the text itself; taking it directly
// spares a string stream per declaration on every arrival and departure.
std::string textForm(const cppmicroservices::Any& value) {
  if (const auto* text = cppmicroservices::any_cast<std::string>(&value)) {
    return *text;
  }
  return value.ToStringNoExcept();
}

std::shared_ptr<JsonSerializationDeferredLoader> lockLoader(
    const std::weak_ptr<JsonSerializationDeferredLoader>& loader) {
  std::shared_ptr<JsonSerializationDeferredLoader> locked = loader.lock();
  if (!locked) {
    throw std::runtime_error("Deferred loader not available");
  }
  return locked;
}

std::shared_ptr<JsonSerializer> lockSerializer(const std::weak_ptr<JsonSerializer>& serializer) {
  std::shared_ptr<JsonSerializer> locked = serializer.lock();
  if (!locked) {
    throw std::runtime_error("JSON serializer not available");
  }
  return locked;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> getStartTriggerMessageTypes(
    const Reference& reference) {
  std::vector<std::pair<std::string, std::string>> declarations;
  const cppmicroservices::Any qz = reference.GetProperty("qz");
  if (qz.Type() != typeid(cppmicroservices::AnyMap)) {
    return declarations;
  }
  // `qz` is already the reference's own copy of the property, so the lookup runs on it.
  const cppmicroservices::Any messageTypes =
      cppmicroservices::ref_any_cast<cppmicroservices::AnyMap>(qz).AtCompoundKey(
          "embeddedConnector.startTriggers.messageTypes", cppmicroservices::Any());
  if (messageTypes.Empty() || messageTypes.Type() != typeid(std::vector<cppmicroservices::Any>)) {
    return declarations;
  }
  const auto& list =
      cppmicroservices::ref_any_cast<std::vector<cppmicroservices::Any>>(messageTypes);
  declarations.reserve(list.size());
  for (const cppmicroservices::Any& element : list) {
    if (element.Type() != typeid(cppmicroservices::AnyMap)) {
      declarations.emplace_back(textForm(element), std::string());
      continue;
    }
    for (const auto& entry : cppmicroservices::ref_any_cast<cppmicroservices::AnyMap>(element)) {
      declarations.emplace_back(entry.first, textForm(entry.second));
    }
  }
  return declarations;
}

JsonSerializationDeferredLoader::JsonSerializationDeferredLoader(
    const std::shared_ptr<JsonSerializer>& serializer)
    : serializer(serializer) {}

JsonSerializationDeferredLoader::~JsonSerializationDeferredLoader() {
  CONNECTOR_TRACE_FUNCTION(logger);
}

void JsonSerializationDeferredLoader::Activate(
    const std::shared_ptr<cppmicroservices::service::component::ComponentContext>& context) {
  CONNECTOR_TRACE_FUNCTION(logger);
  bundleContext = context->GetBundleContext();
  const std::weak_ptr<JsonSerializationDeferredLoader> self = shared_from_this();
  const auto added = [self](Reference& reference) {
    if (const std::shared_ptr<JsonSerializationDeferredLoader> loader = self.lock()) {
      loader->addDeferredService(reference);
    }
  };
  const auto removed = [self](Reference& reference) {
    if (const std::shared_ptr<JsonSerializationDeferredLoader> loader = self.lock()) {
      loader->removeDeferredService(reference);
    }
  };
  watcher.start(added, removed);
}

void JsonSerializationDeferredLoader::Deactivate(
    const std::shared_ptr<cppmicroservices::service::component::ComponentContext>& /*context*/) {
  CONNECTOR_TRACE_FUNCTION(logger);
  watcher.stop();
}

void JsonSerializationDeferredLoader::addDeferredService(const Reference& reference) {
  const std::vector<std::pair<std::string, std::string>> declarations =
      getStartTriggerMessageTypes(reference);
  const std::weak_ptr<JsonSerializationDeferredLoader> self = shared_from_this();
  // The placeholders live inside the serializer and are only ever called by it, so a weak
  // reference is enough; a shared one would keep the serializer alive through its own registry.
  const std::weak_ptr<JsonSerializer> target = serializer;

  // Held across the serializer calls: registerTypeIfNotRegistered does not call the functions
  // that it is given, so no placeholder can run here and ask for the lock again.
  std::lock_guard<std::mutex> hold(mutex);
  const auto record = std::make_shared<ToLoad>(reference);
  for (const auto& [messageType, typeName] : declarations) {
    toLoad[messageType].insert(record);
    const std::string registeredName = registeredNameOf(messageType);
    CONNECTOR_LOG(logger, diagnostic_severity::debug, "Deferred json message type ", registeredName,
                  " (", typeName, ")");

    JsonSerializer::ToJson toJson = [target, self, messageType = messageType](
                                        const std::unique_ptr<connector::Message>& message) {
      const std::shared_ptr<JsonSerializationDeferredLoader> loader = lockLoader(self);
      const std::shared_ptr<JsonSerializer> json = lockSerializer(target);
      Redispatch key(json.get(), messageType);
      refuseRecursiveRedispatch(serializeRedispatches, key);
      loader->load(messageType);
      const RedispatchScope scope(serializeRedispatches, std::move(key));
      return json->serializeToJsonObject(message);
    };
    JsonSerializer::FromJson fromJson = [target, self, messageType = messageType,
                                         registeredName](Poco::JSON::Object::Ptr object) {
      const std::shared_ptr<JsonSerializationDeferredLoader> loader = lockLoader(self);
      const std::shared_ptr<JsonSerializer> json = lockSerializer(target);
      Redispatch key(json.get(), messageType);
      refuseRecursiveRedispatch(deserializeRedispatches, key);
      loader->load(messageType);
      const RedispatchScope scope(deserializeRedispatches, std::move(key));
      return json->deserialize(registeredName, std::move(object));
    };
    // Whether the serializer already had the name does not matter: the record stays pending.
    serializer->registerTypeIfNotRegistered(registeredName, typeName, std::move(toJson),
                                            std::move(fromJson));
  }
}

void JsonSerializationDeferredLoader::removeDeferredService(const Reference& reference) {
  const std::vector<std::pair<std::string, std::string>> declarations =
      getStartTriggerMessageTypes(reference);
  std::lock_guard<std::mutex> hold(mutex);
  for (const auto& declaration : declarations) {
    const auto entry = toLoad.find(declaration.first);
    if (entry == toLoad.end()) {
      continue;
    }
    std::set<std::shared_ptr<ToLoad>>& records = entry->second;
    for (auto it = records.begin(); it != records.end(); ++it) {
      if ((*it)->reference == reference) {
        records.erase(it);
        break;
      }
    }
    if (records.empty()) {
      toLoad.erase(entry);
    }
  }
}

void JsonSerializationDeferredLoader::load(const std::string& messageType) {
  // The snapshot keeps the records alive while departures erase them from the table.
  std::vector<std::shared_ptr<ToLoad>> snapshot;
  {
    std::lock_guard<std::mutex> hold(mutex);
    const auto entry = toLoad.find(messageType);
    if (entry != toLoad.end()) {
      snapshot.assign(entry->second.begin(), entry->second.end());
    }
  }
  if (snapshot.empty()) {
    CONNECTOR_LOG(logger, diagnostic_severity::warning, "Did not find any services to load for ",
                  messageType);
  }

  for (const std::shared_ptr<ToLoad>& record : snapshot) {
    if (record->loading.exchange(true)) {
      if (record->loadingThread.load() != std::this_thread::get_id()) {
        CONNECTOR_LOG(logger, diagnostic_severity::debug, "Waiting for other thread to load ",
                      describeService(record->reference));
        while (!record->loaded.load()) {
          std::this_thread::yield();
        }
      } else {
        // This thread is inside the activation of that very service (or finished it); waiting
        // would wait for itself.
        CONNECTOR_LOG(logger, diagnostic_severity::debug,
                      "Reentrant load detected for: ", describeService(record->reference));
      }
      continue;
    }

    record->loadingThread.store(std::this_thread::get_id());
    const FinishOnExit finish(*record);
    const Reference& reference = record->reference;
    if (reference && reference.GetUsingBundles().empty()) {
      CONNECTOR_LOG(logger, diagnostic_severity::debug, "Loading ", describeService(reference));
      try {
        // Getting the service activates it; the loader keeps nothing of it.
        bundleContext.GetService(
            static_cast<const cppmicroservices::ServiceReferenceBase&>(reference));
      } catch (const std::exception& error) {
        CONNECTOR_LOG(logger, diagnostic_severity::error, "Error while loading: ", error.what());
      } catch (...) {
        CONNECTOR_LOG(logger, diagnostic_severity::error, "Unknown error while loading service");
      }
    } else {
      CONNECTOR_LOG(logger, diagnostic_severity::warning,
                    "Service already has a using bundle: ", describeService(reference));
    }
  }

  std::lock_guard<std::mutex> hold(mutex);
  toLoad.erase(messageType);
}

}  // namespace connector::json
