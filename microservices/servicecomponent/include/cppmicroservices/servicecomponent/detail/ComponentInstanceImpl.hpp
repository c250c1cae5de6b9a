#pragma once

// The component instance that generated factory code instantiates for an implementation class T.
//
// ComponentInstanceImplBase<T, std::tuple<Interfaces...>> offers T under Interfaces, calls T's
// Activate/Deactivate/Modified only when T declares them, and routes bind/unbind calls to the
// binder of the named reference (std::out_of_range for an unknown name).
// ComponentInstanceImpl<T, std::tuple<Interfaces...>, Refs...> additionally creates T with
// std::make_shared, injecting one argument per Ref (std::shared_ptr<I> or
// std::vector<std::shared_ptr<I>>), located in order by the reference names given at
// construction; when T has a constructor that takes the properties first
// (std::shared_ptr<cppmicroservices::AnyMap>) that one is used. An injected pointer may be null if
// the context has no service for it. Exceptions of T's constructor or methods pass through, and
// after a throwing constructor the instance holds no implementation object.
// GetInterfaceMap maps each interface name to the object, or to null before creation (nullptr for
// no interfaces); void offers T untyped under the empty name, as us_service_interface_iid<void>.
// Not thread-safe; the runtime serialises calls on one instance.

#include <array>
#include <cassert>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "cppmicroservices/AnyMap.h"
#include "cppmicroservices/ServiceInterface.h"
#include "cppmicroservices/servicecomponent/ComponentContext.hpp"
#include "cppmicroservices/servicecomponent/detail/Binders.hpp"
#include "cppmicroservices/servicecomponent/detail/ComponentInstance.hpp"

namespace cppmicroservices::service::component::detail {

namespace traits {
template <class T, class = void>
struct HasActivate : std::false_type {};
template <class T>
struct HasActivate<T, std::void_t<decltype(std::declval<T&>().Activate(
                          std::declval<const std::shared_ptr<ComponentContext>&>()))>>
    : std::true_type {};

template <class T, class = void>
struct HasDeactivate : std::false_type {};
template <class T>
struct HasDeactivate<T, std::void_t<decltype(std::declval<T&>().Deactivate(
                            std::declval<const std::shared_ptr<ComponentContext>&>()))>>
    : std::true_type {};

template <class T, class = void>
struct HasModified : std::false_type {};
template <class T>
struct HasModified<T, std::void_t<decltype(std::declval<T&>().Modified(
                          std::declval<const std::shared_ptr<ComponentContext>&>(),
                          std::declval<const std::shared_ptr<cppmicroservices::AnyMap>&>()))>>
    : std::true_type {};

template <class Ref>
struct InjectedRef {
  static_assert(
      sizeof(Ref) == 0,
      "injected references must be std::shared_ptr<I> or std::vector<std::shared_ptr<I>>");
};
template <class I>
struct InjectedRef<std::shared_ptr<I>> {
  static std::shared_ptr<I> Locate(const ComponentContext& ctxt, const std::string& name) {
    return ctxt.template LocateService<I>(name);
  }
};
template <class I>
struct InjectedRef<std::vector<std::shared_ptr<I>>> {
  static std::vector<std::shared_ptr<I>> Locate(const ComponentContext& ctxt,
                                                const std::string& name) {
    return ctxt.template LocateServices<I>(name);
  }
};

template <class...>
inline constexpr bool kAlwaysFalse = false;

inline std::shared_ptr<cppmicroservices::AnyMap> PropertiesOf(const ComponentContext& ctxt) {
  auto properties = std::make_shared<cppmicroservices::AnyMap>(
      cppmicroservices::AnyMap::UNORDERED_MAP_CASEINSENSITIVE_KEYS);
  for (auto& entry : ctxt.GetProperties()) {
    (*properties)[entry.first] = entry.second;
  }
  return properties;
}

template <class T, class InterfaceTuple>
struct InterfaceMapOf;
template <class T, class... Interfaces>
struct InterfaceMapOf<T, std::tuple<Interfaces...>> {
  // Built whether or not the object exists: a caller can learn the interface names before
  // creation, each mapped to null until then.
  static cppmicroservices::InterfaceMapPtr Make(const std::shared_ptr<T>& impl) {
    if constexpr (sizeof...(Interfaces) == 0) {
      return nullptr;
    } else {
      return cppmicroservices::MakeInterfaceMap<Interfaces...>(impl);
    }
  }
};
}  // namespace traits

template <class T, class InterfaceTuple = std::tuple<>>
class ComponentInstanceImplBase : public ComponentInstance {
 public:
  ComponentInstanceImplBase(const std::vector<std::shared_ptr<Binder<T>>>& binders = {})
      : refBinders(binders) {}
  ~ComponentInstanceImplBase() noexcept override = default;

  void Activate() override {
    if constexpr (traits::HasActivate<T>::value) {
      if (mServiceImpl) {
        mServiceImpl->Activate(mContext);
      }
    }
  }

  void Deactivate() override {
    if constexpr (traits::HasDeactivate<T>::value) {
      if (mServiceImpl) {
        mServiceImpl->Deactivate(mContext);
      }
    }
  }

  void Modified() override {
    if constexpr (traits::HasModified<T>::value) {
      if (mServiceImpl && mContext) {
        mServiceImpl->Modified(mContext, traits::PropertiesOf(*mContext));
      }
    }
  }

  bool DoesModifiedMethodExist() override { return traits::HasModified<T>::value; }

  void InvokeUnbindMethod(const std::string& refName, std::shared_ptr<void> service) override {
    FindBinder(refName).UnBind(service, mServiceImpl);
  }

  void InvokeBindMethod(const std::string& refName, std::shared_ptr<void> service) override {
    FindBinder(refName).Bind(service, mServiceImpl);
  }

  cppmicroservices::InterfaceMapPtr GetInterfaceMap() override {
    return traits::InterfaceMapOf<T, InterfaceTuple>::Make(mServiceImpl);
  }

  virtual std::shared_ptr<T> GetInstance() const { return mServiceImpl; }

  std::shared_ptr<ComponentContext> mContext;
  std::shared_ptr<T> mServiceImpl;

 protected:
  Binder<T>& FindBinder(const std::string& refName) {
    for (auto& binder : refBinders) {
      if (binder && binder->GetReferenceName() == refName) {
        return *binder;
      }
    }
    throw std::out_of_range("No binder for reference '" + refName + "'");
  }

  std::vector<std::shared_ptr<Binder<T>>> refBinders;
};

template <class T, class InterfaceTuple = std::tuple<>, class... CtorInjectedRefs>
class ComponentInstanceImpl final : public ComponentInstanceImplBase<T, InterfaceTuple> {
 public:
  ComponentInstanceImpl(const std::array<std::string, sizeof...(CtorInjectedRefs)> refNames = {},
                        const std::vector<std::shared_ptr<Binder<T>>>& binders = {})
      : ComponentInstanceImplBase<T, InterfaceTuple>(binders), referenceNames(refNames) {}

  void CreateInstance(const std::shared_ptr<ComponentContext>& ctxt) override {
    this->mContext = ctxt;
    this->mServiceImpl = Construct(std::index_sequence_for<CtorInjectedRefs...>{});
  }

  void BindReferences(const std::shared_ptr<ComponentContext>& ctxt) override {
    for (auto& binder : this->refBinders) {
      binder->Bind(ctxt, this->mServiceImpl);
    }
  }

  void UnbindReferences() override {
    for (auto& binder : this->refBinders) {
      binder->Unbind(this->mContext, this->mServiceImpl);
    }
  }

 private:
  template <std::size_t... I>
  std::shared_ptr<T> Construct(std::index_sequence<I...>) {
    using Properties = std::shared_ptr<cppmicroservices::AnyMap>;
    constexpr bool withProperties =
        std::is_constructible_v<T, const Properties&, const CtorInjectedRefs&...>;
    constexpr bool plain = std::is_constructible_v<T, const CtorInjectedRefs&...>;
    static_assert(withProperties || plain,
                  "the implementation class has no constructor for the injected references");
    if (!this->mContext) {
      throw std::invalid_argument("CreateInstance needs a component context");
    }
    // Braced initialisation locates the references in declaration order.
    std::tuple<CtorInjectedRefs...> located{
        traits::InjectedRef<CtorInjectedRefs>::Locate(*this->mContext, referenceNames[I])...};
    if constexpr (withProperties) {
      return std::make_shared<T>(traits::PropertiesOf(*this->mContext), std::get<I>(located)...);
    } else {
      return std::make_shared<T>(std::get<I>(located)...);
    }
  }

  const std::array<std::string, sizeof...(CtorInjectedRefs)> referenceNames;
};

}  // namespace cppmicroservices::service::component::detail
