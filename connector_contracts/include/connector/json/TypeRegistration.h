#pragma once
// connector::json::TypeRegistration: keeps a bundle's message types registered with the JSON
// serializer service for as long as it lives, whichever serializer that is at the time.
//
// For a deferred component that asks the runtime for no reference to the serializer (such a
// reference costs the framework a listener per component, at every service event of the process):
// the component makes one in its Activate from its component context's bundle context and drops
// it in Deactivate. The runtime then no longer deactivates the component when the serializer goes
// away, so this object does what the reference did:
//   - on construction it registers the types with the best ranked serializer there is, if any;
//   - when that serializer is being unregistered, it withdraws the types from it (the functions
//     live in the bundle's library, which the serializer object may outlive), lets it go and
//     registers them with the best ranked serializer left, if any;
//   - when a serializer is registered while it holds none, it registers the types with that one.
//     While it holds one it keeps it, even when a better ranked one comes.
//   - on destruction it withdraws the types from the serializer it holds and lets it go.
// The types are registered with registerType, which replaces what the names hold: a deferred
// bundle's names hold the loader's placeholders that brought it to life.
//
//   std::optional<connector::json::TypeRegistration> types;  // a member of the component
//
//   void GreetingService::Activate(const std::shared_ptr<ComponentContext>& context) {
//     types.emplace(context->GetBundleContext(),
//                   std::vector<connector::json::TypeHandlers>{
//                       {Hello::kTypeName, typeid(Hello), helloToJson, helloFromJson}});
//   }
//   void GreetingService::Deactivate(const std::shared_ptr<ComponentContext>&) { types.reset(); }
//
// Thread-safety: the serializer's events may come from any thread at any time, also while the
// object is made or destroyed; a change of serializer and the destructor are serialised by an
// internal lock. The framework is never called with it held; the serializer's registerType and
// deregisterType are (they call nothing back). The object itself is not copied or moved.
// serializer() is safe from any thread.
//
// Throws: the constructor passes on what the framework throws for an invalid bundle context and
// what registerType throws; later registrations, made from a framework event, contain their
// errors (the types then stay unregistered with that serializer). The destructor throws nothing.
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/Constants.h>
#include <cppmicroservices/ListenerToken.h>
#include <cppmicroservices/ServiceEvent.h>
#include <cppmicroservices/ServiceInterface.h>
#include <cppmicroservices/ServiceReference.h>

#include "connector/json/JsonSerializer.h"

namespace connector::json {

// One message type: its registered name, its C++ type and its function pair.
struct TypeHandlers {
  // `messageType` must outlive this object (a std::type_info does).
  TypeHandlers(std::string typeName, const std::type_info& messageType,
               JsonSerializer::ToJson toJsonFunction, JsonSerializer::FromJson fromJsonFunction)
      : name(std::move(typeName)),
        type(&messageType),
        toJson(std::move(toJsonFunction)),
        fromJson(std::move(fromJsonFunction)) {}

  std::string name;
  const std::type_info* type;
  JsonSerializer::ToJson toJson;
  JsonSerializer::FromJson fromJson;
};

namespace detail {

// What the listener and the owner share: the listener may still be running, or be called once
// more, after the owner is gone, so it holds this and not the owner.
class TypeRegistrationState {
 public:
  // Holds nothing until start().
  TypeRegistrationState(cppmicroservices::BundleContext bundleContext,
                        std::vector<TypeHandlers> handlers)
      : context(std::move(bundleContext)), types(std::move(handlers)) {}

  // Binds the best serializer there is; the registration's errors pass through.
  void start() { bind(); }

  // A serializer's registration or unregistration: lets a departing one go and binds the best
  // one left when none is held. Any thread; contains every error.
  void onEvent(const cppmicroservices::ServiceEvent& event) noexcept {
    const cppmicroservices::ServiceEvent::Type type = event.GetType();
    // Nothing to do for a change of properties; the runtime sends one, to this very thread, when
    // getting a serializer that is a component activates it.
    if (type != cppmicroservices::ServiceEvent::SERVICE_REGISTERED &&
        type != cppmicroservices::ServiceEvent::SERVICE_UNREGISTERING) {
      return;
    }
    try {
      std::shared_ptr<JsonSerializer> dropped;  // released after the lock
      bool unbound = false;
      {
        std::lock_guard<std::mutex> hold(mutex);
        if (closed) {
          return;
        }
        const cppmicroservices::ServiceReferenceU changed = event.GetServiceReference();
        forgetDeparted();
        if (type == cppmicroservices::ServiceEvent::SERVICE_UNREGISTERING) {
          leaving.push_back(changed);
        }
        // A held serializer that is no longer registered has gone without this listener
        // hearing of it (its departure began before the listener was added).
        if (serializer &&
            (!reference || (type == cppmicroservices::ServiceEvent::SERVICE_UNREGISTERING &&
                            changed == reference))) {
          unbind(dropped);
        }
        unbound = !serializer;
      }
      if (unbound) {
        bind();
      }
    } catch (...) {
      // A listener lets nothing escape into the framework; the types stay unregistered with
      // the serializer that refused them, as with no serializer at all.
    }
  }

  // After this, events change nothing.
  void close() noexcept {
    std::shared_ptr<JsonSerializer> dropped;
    std::lock_guard<std::mutex> hold(mutex);
    closed = true;
    unbind(dropped);
  }

  // The serializer held, or null.
  std::shared_ptr<JsonSerializer> current() const {
    std::lock_guard<std::mutex> hold(mutex);
    return serializer;
  }

  // The context it was made with.
  cppmicroservices::BundleContext bundleContext() const { return context; }

 private:
  // Unless one is held already, binds the best serializer there is, registering the types with
  // it. The framework is called without the lock: getting a serializer that is a component
  // activates it, which sends events to this listener, and a thread delivering one (such as
  // the serializer's own unregistration) may hold the runtime's locks while it waits for ours.
  // What changed meanwhile is checked under the lock once the service is in hand.
  void bind() {
    for (;;) {
      {
        std::lock_guard<std::mutex> hold(mutex);
        if (closed || serializer) {
          return;
        }
      }
      std::vector<cppmicroservices::ServiceReference<JsonSerializer>> candidates =
          context.GetServiceReferences<JsonSerializer>();
      // Best first in the order of references: highest ranking, then lowest service id.
      std::sort(candidates.begin(), candidates.end(),
                [](const auto& a, const auto& b) { return b < a; });
      cppmicroservices::ServiceReferenceU chosen;
      std::shared_ptr<JsonSerializer> service;
      for (const auto& candidate : candidates) {
        if (!candidate || isLeaving(candidate)) {
          continue;
        }
        try {
          service = context.GetService(candidate);
        } catch (...) {
          // The real framework refuses a reference that turned invalid since it was listed.
          if (candidate) {
            throw;
          }
          continue;
        }
        if (service) {
          chosen = candidate;
          break;
        }
      }
      if (!service) {
        return;  // none there: the next one is bound when its registration is heard of
      }
      std::shared_ptr<JsonSerializer> dropped;  // released after the lock
      std::lock_guard<std::mutex> hold(mutex);
      if (closed || serializer) {
        dropped = std::move(service);
        return;  // made or bound by another thread meanwhile
      }
      if (!chosen || listed(leaving, chosen)) {
        dropped = std::move(service);
        continue;  // its departure began meanwhile: choose again
      }
      reference = chosen;
      serializer = std::move(service);
      try {
        for (const TypeHandlers& handlers : types) {
          serializer->registerType(handlers.name, *handlers.type, handlers.toJson,
                                   handlers.fromJson);
        }
      } catch (...) {
        unbind(dropped);
        throw;
      }
      return;
    }
  }

  static bool listed(const std::vector<cppmicroservices::ServiceReferenceU>& references,
                     const cppmicroservices::ServiceReferenceBase& reference) {
    return std::any_of(references.begin(), references.end(),
                       [&reference](const auto& r) { return r == reference; });
  }

  bool isLeaving(const cppmicroservices::ServiceReferenceBase& candidate) const {
    std::lock_guard<std::mutex> hold(mutex);
    return listed(leaving, candidate);
  }

  // With the lock held. A departure is over once the reference is no longer valid.
  void forgetDeparted() {
    leaving.erase(
        std::remove_if(leaving.begin(), leaving.end(), [](const auto& gone) { return !gone; }),
        leaving.end());
  }

  // With the lock held. Withdraws every name, also those a failed registration never reached:
  // deregistering a name that is not there changes nothing.
  void unbind(std::shared_ptr<JsonSerializer>& dropped) noexcept {
    if (!serializer) {
      return;
    }
    for (const TypeHandlers& handlers : types) {
      try {
        serializer->deregisterType(handlers.name);
      } catch (...) {
        // The next name is still to be withdrawn; a serializer that refuses holds nothing.
      }
    }
    dropped = std::move(serializer);
    serializer.reset();
    reference = nullptr;
  }

  cppmicroservices::BundleContext context;  // its calls are thread-safe
  const std::vector<TypeHandlers> types;
  mutable std::mutex mutex;  // guards closed, reference, leaving and serializer
  bool closed = false;
  cppmicroservices::ServiceReferenceU reference;  // of serializer, while it is held
  // Serializers whose unregistration was announced: the framework still lists them until it
  // is over, and one of them must not be bound in the meantime.
  std::vector<cppmicroservices::ServiceReferenceU> leaving;
  std::shared_ptr<JsonSerializer> serializer;
};

}  // namespace detail

class TypeRegistration {
 public:
  // Listens for serializers through `context` and registers `types` with the best ranked one
  // there is. Throws what the framework throws for an invalid context and what registerType
  // throws, having withdrawn everything.
  TypeRegistration(cppmicroservices::BundleContext context, std::vector<TypeHandlers> types)
      : state(
            std::make_shared<detail::TypeRegistrationState>(std::move(context), std::move(types))) {
    cppmicroservices::BundleContext bundleContext = state->bundleContext();
    // Listening first, then looking: a serializer that comes in between is seen either way.
    token = bundleContext.AddServiceListener(
        [shared = state](const cppmicroservices::ServiceEvent& event) { shared->onEvent(event); },
        "(" + cppmicroservices::Constants::OBJECTCLASS + "=" +
            us_service_interface_iid<JsonSerializer>() + ")");
    try {
      state->start();
    } catch (...) {
      stop();
      throw;
    }
  }

  // Withdraws the types from the serializer held and stops listening; never throws.
  ~TypeRegistration() { stop(); }

  TypeRegistration(const TypeRegistration&) = delete;
  TypeRegistration& operator=(const TypeRegistration&) = delete;

  // The serializer holding the types now, or null while there is none.
  std::shared_ptr<JsonSerializer> serializer() const { return state->current(); }

 private:
  void stop() noexcept {
    state->close();
    try {
      cppmicroservices::BundleContext bundleContext = state->bundleContext();
      bundleContext.RemoveListener(std::move(token));
    } catch (...) {
      // A stopped bundle's context is invalid, and the framework dropped its listeners then.
    }
  }

  std::shared_ptr<detail::TypeRegistrationState> state;
  cppmicroservices::ListenerToken token;
};

}  // namespace connector::json
