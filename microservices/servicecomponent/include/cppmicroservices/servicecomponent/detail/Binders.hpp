#pragma once

// Binders connect one reference of a component to a bind and an unbind method of its
// implementation class T, for references whose services may change while the component is
// active. A StaticBinder stands for a reference whose service is fixed for the life of the
// implementation object (it reaches T through its constructor), so every call on it throws
// std::runtime_error. A DynamicBinder forwards to its two functions; it throws
// std::runtime_error when handed a null implementation object or context, or a null service to
// bind or unbind by itself (the runtime's rebinding never has one). Through the context it
// passes on what the context locates, null when there is none, as the runtime's activation and
// deactivation do.
// Binders hold no mutable state; the runtime serialises calls for one component.

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "cppmicroservices/ServiceInterface.h"
#include "cppmicroservices/servicecomponent/ComponentContext.hpp"

// Generated component code names the context without its namespace.
using ComponentContext = cppmicroservices::service::component::ComponentContext;

namespace cppmicroservices::service::component::detail {

template <class T>
class Binder {
 public:
  Binder(const std::string& refName, const std::string& refType)
      : referenceName(refName), referenceType(refType) {}
  virtual ~Binder() = default;

  virtual void Bind(const std::shared_ptr<void>& service, const std::shared_ptr<T>& instance) = 0;
  virtual void UnBind(const std::shared_ptr<void>& service, const std::shared_ptr<T>& instance) = 0;
  virtual void Bind(const std::shared_ptr<ComponentContext>& ctxt,
                    const std::shared_ptr<T>& instance) = 0;
  virtual void Unbind(const std::shared_ptr<ComponentContext>& ctxt,
                      const std::shared_ptr<T>& instance) = 0;

  std::string GetReferenceName() { return referenceName; }
  std::string GetReferenceType() { return referenceType; }

 private:
  const std::string referenceName;
  const std::string referenceType;
};

template <class T, class R>
class StaticBinder final : public Binder<T> {
 public:
  explicit StaticBinder(const std::string& refName)
      : Binder<T>(refName, us_service_interface_iid<R>()) {}

  void Bind(const std::shared_ptr<void>&, const std::shared_ptr<T>&) override { Refuse(); }
  void UnBind(const std::shared_ptr<void>&, const std::shared_ptr<T>&) override { Refuse(); }
  void Bind(const std::shared_ptr<ComponentContext>&, const std::shared_ptr<T>&) override {
    Refuse();
  }
  void Unbind(const std::shared_ptr<ComponentContext>&, const std::shared_ptr<T>&) override {
    Refuse();
  }

 private:
  [[noreturn]] void Refuse() {
    throw std::runtime_error("Static reference '" + this->GetReferenceName() +
                             "' cannot be bound or unbound after construction");
  }
};

template <class T, class R>
class DynamicBinder final : public Binder<T> {
 public:
  using BindFuncT = std::function<void(T*, const std::shared_ptr<R>&)>;
  using UnbindFuncT = std::function<void(T*, const std::shared_ptr<R>&)>;

  DynamicBinder(const std::string& refName, BindFuncT bindFunc, UnbindFuncT unbindFunc)
      : Binder<T>(refName, us_service_interface_iid<R>()),
        bind(std::move(bindFunc)),
        unbind(std::move(unbindFunc)) {}

  void Bind(const std::shared_ptr<void>& service, const std::shared_ptr<T>& instance) override {
    Call(bind, Checked(instance), std::static_pointer_cast<R>(Checked(service)));
  }
  void UnBind(const std::shared_ptr<void>& service, const std::shared_ptr<T>& instance) override {
    Call(unbind, Checked(instance), std::static_pointer_cast<R>(Checked(service)));
  }
  void Bind(const std::shared_ptr<ComponentContext>& ctxt,
            const std::shared_ptr<T>& instance) override {
    T* object = Checked(instance);
    Call(bind, object, Checked(ctxt)->template LocateService<R>(this->GetReferenceName()));
  }
  void Unbind(const std::shared_ptr<ComponentContext>& ctxt,
              const std::shared_ptr<T>& instance) override {
    T* object = Checked(instance);
    Call(unbind, object, Checked(ctxt)->template LocateService<R>(this->GetReferenceName()));
  }

 private:
  template <class P>
  P* Checked(const std::shared_ptr<P>& pointer) {
    if (!pointer) {
      throw std::runtime_error("Invalid (null) pointer for reference '" + this->GetReferenceName() +
                               "'");
    }
    return pointer.get();
  }
  const std::shared_ptr<void>& Checked(const std::shared_ptr<void>& service) {
    if (!service) {
      throw std::runtime_error("Invalid (null) service for reference '" + this->GetReferenceName() +
                               "'");
    }
    return service;
  }

  static void Call(const BindFuncT& function, T* object, const std::shared_ptr<R>& service) {
    if (function) {
      function(object, service);
    }
  }

  BindFuncT bind;
  UnbindFuncT unbind;
};

}  // namespace cppmicroservices::service::component::detail
