#pragma once
// What a ServiceTracker does as services enter, change in and leave its search: AddingService
// returns the object to track for a new service (null: the service is not tracked),
// ModifiedService hears of a tracked service's changed properties, RemovedService of its end.
// The tracker calls them without holding its lock, possibly from several threads at once.
//
// TypeTraits tell the tracker how to turn a service into the tracked type T: only where T is S
// (or both are void, tracking InterfaceMaps) can it do so itself; any other T needs a customizer
// of its own, and the tracker's default AddingService throws std::runtime_error.

#include <memory>
#include <stdexcept>

#include "cppmicroservices/ServiceReference.h"

namespace cppmicroservices {

template <class S, class T = S>
struct ServiceTrackerCustomizer {
  struct TypeTraits {
    using ServiceType = S;
    using TrackedType = T;
    using TrackedParamType = T;
    static std::shared_ptr<TrackedType> ConvertToTrackedType(const std::shared_ptr<S>&) {
      throw std::runtime_error(
          "A custom ServiceTrackerCustomizer instance is required for custom tracked objects.");
    }
  };
  using TrackedParamType = typename TypeTraits::TrackedParamType;

  virtual ~ServiceTrackerCustomizer() = default;
  virtual std::shared_ptr<TrackedParamType> AddingService(const ServiceReference<S>& reference) = 0;
  virtual void ModifiedService(const ServiceReference<S>& reference,
                               const std::shared_ptr<TrackedParamType>& service) = 0;
  virtual void RemovedService(const ServiceReference<S>& reference,
                              const std::shared_ptr<TrackedParamType>& service) = 0;
};

template <class S>
struct ServiceTrackerCustomizer<S, S> {
  struct TypeTraits {
    using ServiceType = S;
    using TrackedType = S;
    using TrackedParamType = S;
    static std::shared_ptr<S> ConvertToTrackedType(const std::shared_ptr<S>& service) {
      return service;
    }
  };
  using TrackedParamType = typename TypeTraits::TrackedParamType;

  virtual ~ServiceTrackerCustomizer() = default;
  virtual std::shared_ptr<TrackedParamType> AddingService(const ServiceReference<S>& reference) = 0;
  virtual void ModifiedService(const ServiceReference<S>& reference,
                               const std::shared_ptr<TrackedParamType>& service) = 0;
  virtual void RemovedService(const ServiceReference<S>& reference,
                              const std::shared_ptr<TrackedParamType>& service) = 0;
};

template <class T>
struct ServiceTrackerCustomizer<void, T> {
  struct TypeTraits {
    using ServiceType = void;
    using TrackedType = T;
    using TrackedParamType = T;
    static std::shared_ptr<T> ConvertToTrackedType(const InterfaceMapConstPtr&) {
      throw std::runtime_error(
          "A custom ServiceTrackerCustomizer instance is required for custom tracked objects.");
    }
  };
  using S = void;
  using TrackedParamType = typename TypeTraits::TrackedParamType;

  virtual ~ServiceTrackerCustomizer() = default;
  virtual std::shared_ptr<TrackedParamType> AddingService(const ServiceReference<S>& reference) = 0;
  virtual void ModifiedService(const ServiceReference<S>& reference,
                               const std::shared_ptr<TrackedParamType>& service) = 0;
  virtual void RemovedService(const ServiceReference<S>& reference,
                              const std::shared_ptr<TrackedParamType>& service) = 0;
};

template <>
struct ServiceTrackerCustomizer<void, void> {
  struct TypeTraits {
    using ServiceType = void;
    using TrackedType = void;
    using TrackedParamType = const InterfaceMap;
    static std::shared_ptr<TrackedParamType> ConvertToTrackedType(
        const std::shared_ptr<TrackedParamType>& service) {
      return service;
    }
  };
  using S = void;
  using T = void;
  using TrackedParamType = TypeTraits::TrackedParamType;

  virtual ~ServiceTrackerCustomizer() = default;
  virtual std::shared_ptr<TrackedParamType> AddingService(const ServiceReference<S>& reference) = 0;
  virtual void ModifiedService(const ServiceReference<S>& reference,
                               const std::shared_ptr<TrackedParamType>& service) = 0;
  virtual void RemovedService(const ServiceReference<S>& reference,
                              const std::shared_ptr<TrackedParamType>& service) = 0;
};

}  // namespace cppmicroservices
