#pragma once
// ServiceReferenceWatcherImpl<T>: the state behind ServiceReferenceWatcher<T>. It reports every
// service registered under interface T in the process-wide framework through two callbacks:
// `added` for each service there at start and each one registered later, `removed` for each one
// unregistering and, at stop, for each one still registered.
//
// Ownership: always owned by a std::shared_ptr (start() throws std::bad_weak_ptr otherwise). The
// framework's copy of the listener refers to the state only weakly and holds it strongly for the
// length of one event, so the state may outlive its handle while an event is being passed on.
//
// Threads: start(), stop() and the destructor are called by the owner from one thread at a time.
// The callbacks are shared behind a small lock, held only to copy or replace them: start() on a
// started watcher replaces them while events may be running the old pair, which those events
// finish with (every event after the replacement gets the new pair). Events arrive on any thread,
// several at once, also while start() is still listing: the callbacks must be safe to run
// concurrently and must tolerate a service reported twice, or reported removed before it was
// reported added. An event that passed the `active` test before stop() still runs its callback,
// possibly after stop() has returned. A callback may move from the reference it is handed: the
// watcher does not use it afterwards.
//
// Errors: start() throws std::runtime_error "Invalid CppMicroServices framework" when there is no
// framework, and passes on what the framework or `added` throw (an empty `added` gives
// std::bad_function_call). stop() and the destructor never throw.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <cppmicroservices/Bundle.h>
#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/Framework.h>
#include <cppmicroservices/ListenerToken.h>
#include <cppmicroservices/ServiceEvent.h>
#include <cppmicroservices/ServiceInterface.h>
#include <cppmicroservices/ServiceReference.h>

#include <foundation/cppmicroservices/Framework.h>

namespace connector::us_common {

template <class T>
class ServiceReferenceWatcherImpl final
    : public std::enable_shared_from_this<ServiceReferenceWatcherImpl<T>> {
 public:
  using Callback = std::function<void(::cppmicroservices::ServiceReference<T>&)>;

  ServiceReferenceWatcherImpl() = default;
  ServiceReferenceWatcherImpl(const ServiceReferenceWatcherImpl&) = delete;
  ServiceReferenceWatcherImpl& operator=(const ServiceReferenceWatcherImpl&) = delete;

  // Never throws and calls no callback; removes a listener that stop() did not remove.
  ~ServiceReferenceWatcherImpl() {
    active.store(false);
    if (context && token) {
      try {
        context.RemoveListener(std::move(token));
      } catch (...) {
        // Nobody to tell: the owner stops the watcher before dropping it, so this only happens
        // when the framework is already going down.
      }
    }
  }

  // Replaces both callbacks, then (unless a listener is registered already) registers a listener
  // on the framework's own bundle context and reports the services already there to `added` on
  // this thread before returning.
  void start(const Callback& addedCallback, const Callback& removedCallback) {
    std::shared_ptr<const Callbacks> fresh =
        std::make_shared<const Callbacks>(Callbacks{addedCallback, removedCallback});
    {
      std::lock_guard<std::mutex> hold(callbacksMutex);
      callbacks.swap(fresh);
    }
    // The old pair, if any, goes here, outside the lock: what it holds may take locks of its own.
    fresh.reset();
    if (token) {
      return;
    }
    {
      std::shared_ptr<::cppmicroservices::Framework> framework =
          ::foundation::cppmicroservices::getFramework();
      if (!framework) {
        throw std::runtime_error("Invalid CppMicroServices framework");
      }
      context = framework->GetBundleContext();
    }
    std::weak_ptr<ServiceReferenceWatcherImpl> self = this->shared_from_this();
    const std::string filter = "(objectclass=" + filterValue(interfaceId()) + ")";
    std::function<void(const ::cppmicroservices::ServiceEvent&)> listener =
        [self](const ::cppmicroservices::ServiceEvent& event) {
          if (std::shared_ptr<ServiceReferenceWatcherImpl> watcher = self.lock()) {
            watcher->dispatch(event);
          }
        };
    token = context.AddServiceListener(listener, filter);
    active.exchange(true);
    std::vector<::cppmicroservices::ServiceReference<T>> present =
        context.GetServiceReferences<T>();
    const std::shared_ptr<const Callbacks> current = currentCallbacks();
    for (::cppmicroservices::ServiceReference<T>& reference : present) {
      current->added(reference);
    }
  }

  // Silences the listener, removes it and reports every service still registered to `removed`
  // on this thread. A failure ends the reports early and is dropped.
  void stop() noexcept {
    active.exchange(false);
    if (!context) {
      return;
    }
    try {
      if (token) {
        context.RemoveListener(std::move(token));
      }
      std::vector<::cppmicroservices::ServiceReference<T>> present =
          context.GetServiceReferences<T>();
      const std::shared_ptr<const Callbacks> current = currentCallbacks();
      for (::cppmicroservices::ServiceReference<T>& reference : present) {
        if (current && current->removed) {
          current->removed(reference);
        }
      }
    } catch (...) {
      // Teardown must not fail; the listener is gone if its removal got that far.
    }
  }

  // The framework's identifier for T, computed once per process: the one that
  // CPPMICROSERVICES_DECLARE_SERVICE_INTERFACE gives it, else its demangled name.
  static const std::string& interfaceId() {
    static const std::string id = ::us_service_interface_iid<T>();
    return id;
  }

  // `value` as the value of a filter's simple item: the filter syntax gives '(', ')', '*' and
  // the backslash a meaning of their own, and identifiers hold them (a type in an anonymous
  // namespace is
  // "(anonymous namespace)::T"), so each is escaped with a backslash.
  static std::string filterValue(const std::string& value) {
    std::string escaped;
    escaped.reserve(value.size());
    for (const char c : value) {
      if (c == '(' || c == ')' || c == '*' || c == '\\') {
        escaped.push_back('\\');
      }
      escaped.push_back(c);
    }
    return escaped;
  }

 private:
  void dispatch(const ::cppmicroservices::ServiceEvent& event) {
    if (!active.load()) {
      return;
    }
    ::cppmicroservices::ServiceReference<T> reference(event.GetServiceReference());
    switch (event.GetType()) {
      case ::cppmicroservices::ServiceEvent::SERVICE_REGISTERED:
        currentCallbacks()->added(reference);
        break;
      case ::cppmicroservices::ServiceEvent::SERVICE_UNREGISTERING:
        currentCallbacks()->removed(reference);
        break;
      default:
        // A change of properties is neither an arrival nor a departure.
        break;
    }
  }

  struct Callbacks {
    Callback added;
    Callback removed;
  };

  // Null only before the first start(), when no event and no listing can call it.
  std::shared_ptr<const Callbacks> currentCallbacks() const {
    std::lock_guard<std::mutex> hold(callbacksMutex);
    return callbacks;
  }

  std::atomic<bool> active{false};
  mutable std::mutex callbacksMutex;  // guards `callbacks` (the pointer, not the calls)
  std::shared_ptr<const Callbacks> callbacks;
  ::cppmicroservices::BundleContext context;
  ::cppmicroservices::ListenerToken token;
};

}  // namespace connector::us_common
