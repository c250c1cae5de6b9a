#pragma once
// Follows the services that match a search (an interface, a filter or one reference) from the
// moment Open is called until Close: each service entering the search is offered to the
// customizer's AddingService, and tracked under what it returns (a null result leaves the
// service untracked); changes of a tracked service's properties go to ModifiedService, and a
// service that is unregistered, stops matching or is removed with Remove goes to
// RemovedService. Without a customizer the tracker is its own: it tracks the service objects
// got through its context, which are released when the tracked object is dropped.
//
// The tracking count is -1 while the tracker is closed, 0 on Open and grows by one with every
// service added, modified or removed. GetServiceReference is the best tracked service (highest
// service.ranking, then lowest service.id) and throws ServiceException when none is tracked;
// GetService returns null then. WaitForService blocks until a service is tracked, the tracker is
// closed or the time given (zero: no limit; negative: std::invalid_argument) runs out, and throws
// std::logic_error when the context becomes invalid meanwhile. Open throws what the context
// throws: IllegalStateException once it is invalid, std::invalid_argument for a malformed filter.
// The destructor closes the tracker.
//
// Thread-safe; the customizer is never called with the tracker's lock held, so it may call
// back into the tracker and the framework, and must itself be thread-safe.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cppmicroservices/BundleContext.h"
#include "cppmicroservices/Constants.h"
#include "cppmicroservices/LDAPFilter.h"
#include "cppmicroservices/ServiceEvent.h"
#include "cppmicroservices/ServiceException.h"
#include "cppmicroservices/ServiceReference.h"
#include "cppmicroservices/ServiceTrackerCustomizer.h"

namespace cppmicroservices {

template <class S, class T = S>
class ServiceTracker : protected ServiceTrackerCustomizer<S, T> {
 public:
  using TrackedParamType = typename ServiceTrackerCustomizer<S, T>::TrackedParamType;
  using TrackingMap = std::unordered_map<ServiceReference<S>, std::shared_ptr<TrackedParamType>>;

  ~ServiceTracker() override {
    try {
      Close();
    } catch (...) {
      // A destructor cannot report; the listener is gone with the context anyway.
    }
  }
  ServiceTracker(const ServiceTracker&) = delete;
  ServiceTracker& operator=(const ServiceTracker&) = delete;

  ServiceTracker(const BundleContext& context, const ServiceReference<S>& reference,
                 ServiceTrackerCustomizer<S, T>* customizer = nullptr)
      : d(std::make_shared<State>(context, customizer != nullptr ? customizer : this)) {
    d->filter = "(" + Constants::SERVICE_ID + "=" +
                reference.GetProperty(Constants::SERVICE_ID).ToStringNoExcept() + ")";
  }

  ServiceTracker(const BundleContext& context, const std::string& clazz,
                 ServiceTrackerCustomizer<S, T>* customizer = nullptr)
      : d(std::make_shared<State>(context, customizer != nullptr ? customizer : this)) {
    d->clazz = clazz;
    d->filter = "(" + Constants::OBJECTCLASS + "=" + clazz + ")";
  }

  ServiceTracker(const BundleContext& context, const LDAPFilter& filter,
                 ServiceTrackerCustomizer<S, T>* customizer = nullptr)
      : d(std::make_shared<State>(context, customizer != nullptr ? customizer : this)) {
    d->filter = filter.ToString();
  }

  // Tracks the services registered under S's interface identifier; ServiceException when S has
  // none.
  ServiceTracker(const BundleContext& context, ServiceTrackerCustomizer<S, T>* customizer = nullptr)
      : d(std::make_shared<State>(context, customizer != nullptr ? customizer : this)) {
    const std::string& clazz = us_service_interface_iid<S>();
    if (clazz.empty()) {
      throw ServiceException(
          "The service interface class has no "
          "CPPMICROSERVICES_DECLARE_SERVICE_INTERFACE macro");
    }
    d->clazz = clazz;
    d->filter = "(" + Constants::OBJECTCLASS + "=" + clazz + ")";
  }

  // Opening an open tracker does nothing.
  virtual void Open() {
    {
      std::lock_guard<std::mutex> hold(d->mutex);
      if (d->open) {
        return;
      }
      d->open = true;
      d->trackingCount = 0;
    }
    std::vector<ServiceReference<S>> initial;
    try {
      std::weak_ptr<State> weak = d;
      ListenerToken token = d->context.AddServiceListener(
          [weak](const ServiceEvent& event) {
            if (std::shared_ptr<State> state = weak.lock()) {
              state->Changed(event);
            }
          },
          d->filter);
      {
        std::lock_guard<std::mutex> hold(d->mutex);
        d->token = std::move(token);
      }
      for (const ServiceReferenceU& ref : d->context.GetServiceReferences(
               d->clazz, d->clazz.empty() ? d->filter : std::string())) {
        initial.emplace_back(ref);
      }
    } catch (...) {
      std::lock_guard<std::mutex> hold(d->mutex);
      d->open = false;
      d->trackingCount = -1;
      throw;
    }
    for (const ServiceReference<S>& ref : initial) {
      d->Add(ref, false);
    }
  }

  // Ends tracking: every tracked service goes to RemovedService. Closing a closed tracker does
  // nothing.
  virtual void Close() {
    ListenerToken token;
    TrackingMap ended;
    {
      std::lock_guard<std::mutex> hold(d->mutex);
      if (!d->open) {
        return;
      }
      d->open = false;
      token = std::move(d->token);
      ended.swap(d->tracked);
    }
    d->changed.notify_all();
    if (d->context) {
      d->context.RemoveListener(std::move(token));
    }
    for (const auto& entry : ended) {
      d->customizer->RemovedService(entry.first, entry.second);
    }
  }

  std::shared_ptr<TrackedParamType> WaitForService() {
    return WaitForService(std::chrono::milliseconds(0));
  }

  template <class Rep, class Period>
  std::shared_ptr<TrackedParamType> WaitForService(
      const std::chrono::duration<Rep, Period>& rel_time) {
    if (rel_time < rel_time.zero()) {
      throw std::invalid_argument("negative timeout");
    }
    const bool forever = rel_time == rel_time.zero();
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(rel_time);
    {
      std::unique_lock<std::mutex> lock(d->mutex);
      while (d->open && d->tracked.empty()) {
        if (!d->context) {
          throw std::logic_error("The bundle context is no longer valid");
        }
        // Woken by every change, and in slices, because nothing tells the tracker that its
        // context became invalid.
        auto until = std::chrono::steady_clock::now() + kContextPoll;
        if (!forever && deadline < until) {
          until = deadline;
        }
        d->changed.wait_until(lock, until);
        if (!forever && std::chrono::steady_clock::now() >= deadline) {
          break;
        }
      }
    }
    return GetService();
  }

  virtual std::vector<ServiceReference<S>> GetServiceReferences() const {
    std::vector<ServiceReference<S>> refs;
    std::lock_guard<std::mutex> hold(d->mutex);
    refs.reserve(d->tracked.size());
    for (const auto& entry : d->tracked) {
      refs.push_back(entry.first);
    }
    return refs;
  }

  virtual ServiceReference<S> GetServiceReference() const {
    ServiceReference<S> best = GetServiceReference_internal();
    if (!best) {
      throw ServiceException("No service is being tracked");
    }
    return best;
  }

  // Null when `reference`'s service is not tracked.
  virtual std::shared_ptr<TrackedParamType> GetService(const ServiceReference<S>& reference) const {
    std::lock_guard<std::mutex> hold(d->mutex);
    auto it = d->tracked.find(reference);
    return it == d->tracked.end() ? nullptr : it->second;
  }

  virtual std::vector<std::shared_ptr<TrackedParamType>> GetServices() const {
    std::vector<std::shared_ptr<TrackedParamType>> services;
    std::lock_guard<std::mutex> hold(d->mutex);
    services.reserve(d->tracked.size());
    for (const auto& entry : d->tracked) {
      services.push_back(entry.second);
    }
    return services;
  }

  virtual std::shared_ptr<TrackedParamType> GetService() const {
    ServiceReference<S> best = GetServiceReference_internal();
    return best ? GetService(best) : nullptr;
  }

  virtual void Remove(const ServiceReference<S>& reference) { d->Drop(reference); }

  virtual int Size() const {
    std::lock_guard<std::mutex> hold(d->mutex);
    return static_cast<int>(d->tracked.size());
  }

  virtual int GetTrackingCount() const {
    std::lock_guard<std::mutex> hold(d->mutex);
    return d->open ? d->trackingCount : -1;
  }

  virtual void GetTracked(TrackingMap& tracked) const {
    std::lock_guard<std::mutex> hold(d->mutex);
    tracked.insert(d->tracked.begin(), d->tracked.end());
  }

  virtual bool IsEmpty() const {
    std::lock_guard<std::mutex> hold(d->mutex);
    return d->tracked.empty();
  }

 protected:
  std::shared_ptr<TrackedParamType> AddingService(const ServiceReference<S>& reference) override {
    return TypeTraits::ConvertToTrackedType(d->context.GetService(reference));
  }
  void ModifiedService(const ServiceReference<S>&,
                       const std::shared_ptr<TrackedParamType>&) override {}
  void RemovedService(const ServiceReference<S>&,
                      const std::shared_ptr<TrackedParamType>&) override {}

 private:
  using TypeTraits = typename ServiceTrackerCustomizer<S, T>::TypeTraits;
  static constexpr std::chrono::milliseconds kContextPoll{100};

  // What the tracker's service listener shares with it; the listener holds it weakly, so a
  // delivery racing the tracker's end finds it gone.
  struct State {
    State(const BundleContext& ctx, ServiceTrackerCustomizer<S, T>* c)
        : context(ctx), customizer(c) {}

    void Changed(const ServiceEvent& event) {
      const ServiceReference<S> ref = event.GetServiceReference();
      if (!ref) {
        return;  // matches the filter but not registered under S
      }
      switch (event.GetType()) {
        case ServiceEvent::SERVICE_REGISTERED:
          Add(ref, false);
          break;
        case ServiceEvent::SERVICE_MODIFIED:
          Add(ref, true);
          break;
        case ServiceEvent::SERVICE_MODIFIED_ENDMATCH:
        case ServiceEvent::SERVICE_UNREGISTERING:
          Drop(ref);
          break;
      }
    }

    // A service that entered the search (or changed, `modified`).
    void Add(const ServiceReference<S>& ref, bool modified) {
      std::unique_lock<std::mutex> lock(mutex);
      if (!open) {
        return;
      }
      auto it = tracked.find(ref);
      if (it != tracked.end()) {
        if (modified) {
          ++trackingCount;
          std::shared_ptr<TrackedParamType> object = it->second;
          lock.unlock();
          customizer->ModifiedService(ref, object);
        }
        return;
      }
      if (!adding.emplace(ref, false).second) {
        return;  // another thread is adding it
      }
      lock.unlock();
      std::shared_ptr<TrackedParamType> object;
      try {
        object = customizer->AddingService(ref);
      } catch (...) {
        lock.lock();
        adding.erase(ref);
        throw;
      }
      lock.lock();
      auto entry = adding.find(ref);
      const bool left = entry->second;
      adding.erase(entry);
      if (!object) {
        return;
      }
      if (left || !open) {
        // It left while the customizer looked at it: the customizer hears of its end.
        lock.unlock();
        customizer->RemovedService(ref, object);
        return;
      }
      tracked.emplace(ref, std::move(object));
      ++trackingCount;
      lock.unlock();
      changed.notify_all();
    }

    void Drop(const ServiceReference<S>& ref) {
      std::unique_lock<std::mutex> lock(mutex);
      auto it = tracked.find(ref);
      if (it == tracked.end()) {
        auto entry = adding.find(ref);
        if (entry != adding.end()) {
          entry->second = true;
        }
        return;
      }
      std::shared_ptr<TrackedParamType> object = std::move(it->second);
      tracked.erase(it);
      ++trackingCount;
      lock.unlock();
      changed.notify_all();
      customizer->RemovedService(ref, object);
    }

    BundleContext context;
    ServiceTrackerCustomizer<S, T>* const customizer;
    std::string clazz;   // "" when tracking by filter
    std::string filter;  // the listener's
    std::mutex mutex;    // guards everything below
    std::condition_variable changed;
    bool open = false;
    ListenerToken token;
    int trackingCount = -1;
    TrackingMap tracked;
    // Services whose AddingService runs, and whether they left meanwhile.
    std::unordered_map<ServiceReference<S>, bool> adding;
  };

  // The best tracked service, or an invalid reference.
  ServiceReference<S> GetServiceReference_internal() const {
    std::lock_guard<std::mutex> hold(d->mutex);
    ServiceReference<S> best;
    for (const auto& entry : d->tracked) {
      if (!best || best < entry.first) {
        best = entry.first;
      }
    }
    return best;
  }

  std::shared_ptr<State> d;
};

}  // namespace cppmicroservices
