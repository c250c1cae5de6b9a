#pragma once
// ServiceReferenceWatcher<T>: the owner's handle on a ServiceReferenceWatcherImpl<T>, which
// reports the services registered under interface T through an "added" and a "removed" callback
// (see ServiceReferenceWatcherImpl.h for when and on which threads they run).
//
// The owner keeps the handle as a data member; it is neither copyable nor movable. Construction
// registers nothing. Destruction stops the watcher (so `removed` runs once more for every service
// still registered) and releases the state, which lives on only while an event is being passed on.
//
// Threads: start() and stop() from one thread at a time. start() throws what the state's start()
// throws; stop() and the destructor never throw.
#include <memory>

#include <connector/us_common/ServiceReferenceWatcherImpl.h>

namespace connector::us_common {

template <class T>
class ServiceReferenceWatcher final {
 public:
  using Callback = typename ServiceReferenceWatcherImpl<T>::Callback;

  // A watcher that watches nothing until start().
  ServiceReferenceWatcher() : impl(std::make_shared<ServiceReferenceWatcherImpl<T>>()) {}
  ServiceReferenceWatcher(const ServiceReferenceWatcher&) = delete;
  ServiceReferenceWatcher& operator=(const ServiceReferenceWatcher&) = delete;
  // Stops the watcher (see stop()) and releases the state.
  ~ServiceReferenceWatcher() { impl->stop(); }

  // Starts watching the services registered under T, as ServiceReferenceWatcherImpl<T>::start.
  void start(const Callback& added, const Callback& removed) { impl->start(added, removed); }
  // Stops watching: `removed` runs once more for every service still registered; never throws.
  void stop() noexcept { impl->stop(); }

 private:
  std::shared_ptr<ServiceReferenceWatcherImpl<T>> impl;
};

}  // namespace connector::us_common
