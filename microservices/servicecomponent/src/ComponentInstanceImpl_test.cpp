/*
 * Checks how ComponentInstanceImpl builds a component, drives its lifecycle and publishes its
 * interfaces. Small components record what reaches them as numbers, so an expected value tells
 * which service arrived. A test fills a fake context with offers, then calls CreateInstance, which
 * looks the references up in that context and passes them to the constructor. Lifecycle and bind
 * calls then act on the object made there, so they come after CreateInstance, and the recorded
 * counts and values are compared at the end.
 */
#include "cppmicroservices/servicecomponent/detail/ComponentInstanceImpl.hpp"

#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "cppmicroservices/servicecomponent/detail/Binders.hpp"
#include "qz/testing/FakeComponentContext.h"

namespace cppmicroservices::service::component::detail {
namespace {

namespace sc = cppmicroservices::service::component;
namespace scd = cppmicroservices::service::component::detail;

struct IFoo {
  virtual ~IFoo() = default;
  virtual int Foo() const = 0;
};
struct IBar {
  virtual ~IBar() = default;
  virtual int Bar() const = 0;
};

// Returns the number it was built with, so Foo(7) can be told from Foo(1) after passing through
// type-erased pointers.
struct FooImpl final : IFoo {
  explicit FooImpl(int v) : value(v) {}
  int Foo() const override { return value; }
  int value;
};

using Context = qz::testing::FakeComponentContext;

// A context with the property the components below read; services are offered by name, for
// any interface.
std::shared_ptr<Context> fixedContext() {
  // Each call makes a new context with no services in it. Offers must be added before
  // CreateInstance, because constructor references are looked up there.
  return std::make_shared<Context>(cppmicroservices::BundleContext(),
                                   std::unordered_map<std::string, cppmicroservices::Any>{
                                       {"answer", cppmicroservices::Any(42)}});
}

// The reference names in the order the component looked them up.
std::vector<std::string> asked(const Context& context) {
  // A name looked up twice appears twice, so comparing the whole vector also catches repeated
  // lookups.
  std::vector<std::string> names;
  for (const auto& lookup : context.lookups()) {
    names.push_back(lookup.name);
  }
  return names;
}

// Converts to IFoo before erasing the type, so that the void pointer holds the address of the IFoo
// subobject. A reader may cast it back only to IFoo.
std::shared_ptr<void> Foo(int v) {
  return std::static_pointer_cast<void>(std::shared_ptr<IFoo>(std::make_shared<FooImpl>(v)));
}

// Two interfaces at different offsets, plus lifecycle methods that count.
struct Both final : IFoo, IBar {
  Both(const std::shared_ptr<IFoo>& firstFoo, const std::vector<std::shared_ptr<IFoo>>& allFoos)
      : first(firstFoo), all(allFoos) {}
  // The -1 marks a null reference and differs from every value the tests offer.
  int Foo() const override { return first ? first->Foo() : -1; }
  int Bar() const override { return static_cast<int>(all.size()); }
  void Activate(const std::shared_ptr<sc::ComponentContext>&) { ++activations; }
  void Deactivate(const std::shared_ptr<sc::ComponentContext>&) { ++deactivations; }
  std::shared_ptr<IFoo> first;
  std::vector<std::shared_ptr<IFoo>> all;
  int activations = 0;
  int deactivations = 0;
};

struct Plain {};  // no lifecycle methods: the calls must compile to nothing

// The constructor takes the properties ahead of the reference. A missing "answer" makes at()
// throw, and a value that is not an int makes any_cast throw.
struct WithProperties {
  WithProperties(const std::shared_ptr<cppmicroservices::AnyMap>& props,
                 const std::shared_ptr<IFoo>& fooRef)
      : answer(cppmicroservices::any_cast<int>(props->at("answer"))), foo(fooRef) {}
  int answer;
  std::shared_ptr<IFoo> foo;
};

// No object ever exists, so reaching Activate would be an error, which FAIL() reports.
struct Throws final : IFoo {
  Throws() { throw std::runtime_error("no"); }
  int Foo() const override { return 0; }
  void Activate(const std::shared_ptr<sc::ComponentContext>&) { FAIL() << "activated"; }
};

// Null is recorded as 0 rather than dereferenced, so an unwanted null call would show up in the
// vectors.
struct Dynamic {
  void Bind(const std::shared_ptr<IFoo>& foo) { bound.push_back(foo ? foo->Foo() : 0); }
  void Unbind(const std::shared_ptr<IFoo>& foo) { unbound.push_back(foo ? foo->Foo() : 0); }
  std::vector<int> bound, unbound;
};

TEST(ComponentInstanceImpl, InjectsReferencesInDeclarationOrder) {
  auto context = fixedContext();
  context->offer("first", "", {Foo(7)});
  context->offer("all", "", {Foo(1), Foo(2), Foo(3)});
  // Names pair with the reference types by position: "first" fills the single pointer and "all"
  // the vector. Swapping the names would give Foo() 1 instead of 7.
  scd::ComponentInstanceImpl<Both, std::tuple<IFoo, IBar>, std::shared_ptr<IFoo>,
                             std::vector<std::shared_ptr<IFoo>>>
      instance({{"first", "all"}}, {});
  instance.CreateInstance(context);
  EXPECT_EQ(asked(*context), (std::vector<std::string>{"first", "all"}));
  ASSERT_TRUE(instance.GetInstance());
  EXPECT_EQ(instance.GetInstance()->Foo(), 7);
  EXPECT_EQ(instance.GetInstance()->Bar(), 3);

  instance.Activate();
  instance.Deactivate();
  EXPECT_EQ(instance.GetInstance()->activations, 1);
  EXPECT_EQ(instance.GetInstance()->deactivations, 1);

  // Each interface entry points at its own base subobject.
  auto map = instance.GetInterfaceMap();
  ASSERT_TRUE(map);
  EXPECT_EQ(std::static_pointer_cast<IFoo>(map->at(us_service_interface_iid<IFoo>()))->Foo(), 7);
  // The cast back from void adjusts nothing. Had the map stored the address of the whole object
  // here, this call would go through the wrong base.
  EXPECT_EQ(std::static_pointer_cast<IBar>(map->at(us_service_interface_iid<IBar>()))->Bar(), 3);
}

// void has the empty interface name, as us_service_interface_iid<void>() says.
TEST(ComponentInstanceImpl, PassesNullForAMissingServiceAndOffersVoid) {
  auto context = fixedContext();
  scd::ComponentInstanceImpl<Both, std::tuple<void>, std::shared_ptr<IFoo>,
                             std::vector<std::shared_ptr<IFoo>>>
      instance({{"first", "all"}}, {});
  instance.CreateInstance(context);
  // Nothing was offered, yet construction succeeds: the single reference arrives as null, hence
  // -1.
  EXPECT_EQ(instance.GetInstance()->Foo(), -1);
  auto map = instance.GetInterfaceMap();
  ASSERT_TRUE(map);
  EXPECT_EQ(map->size(), 1u);
  EXPECT_EQ(map->at("").get(), static_cast<void*>(instance.GetInstance().get()));
}

TEST(ComponentInstanceImpl, ConstructorChoiceAndMissingMethods) {
  auto context = fixedContext();
  context->offer("foo", "", {Foo(3)});
  // The empty tuple means no service is offered, so GetInterfaceMap gives a null pointer rather
  // than an empty map.
  scd::ComponentInstanceImpl<WithProperties, std::tuple<>, std::shared_ptr<IFoo>> withProps(
      {{"foo"}}, {});
  withProps.CreateInstance(context);
  EXPECT_EQ(withProps.GetInstance()->answer, 42);
  EXPECT_EQ(withProps.GetInstance()->foo->Foo(), 3);
  EXPECT_EQ(withProps.GetInterfaceMap(), nullptr);

  scd::ComponentInstanceImpl<Plain> plain;
  plain.CreateInstance(context);
  plain.Activate();
  plain.Deactivate();
  plain.Modified();
  EXPECT_FALSE(plain.DoesModifiedMethodExist());
  EXPECT_TRUE(plain.GetInstance());
}

TEST(ComponentInstanceImpl, ThrowingConstructorLeavesContextButNoObject) {
  auto context = fixedContext();
  scd::ComponentInstanceImpl<Throws, std::tuple<IFoo>> instance;
  EXPECT_THROW(instance.CreateInstance(context), std::runtime_error);
  // The context is stored before the constructor runs, so it survives the exception, which
  // CreateInstance passes on unchanged.
  EXPECT_EQ(instance.mContext, context);
  EXPECT_FALSE(instance.GetInstance());
  // The interface names are known without the object; each maps to null.
  const auto map = instance.GetInterfaceMap();
  ASSERT_TRUE(map);
  EXPECT_EQ(*map, (cppmicroservices::InterfaceMap{{us_service_interface_iid<IFoo>(), nullptr}}));
  instance.Activate();  // nothing to call
  instance.Deactivate();
}

TEST(ComponentInstanceImpl, RoutesBindCallsToTheNamedBinder) {
  auto context = fixedContext();
  context->offer("foo", "", {Foo(5)});
  // The name given to the binder is the key that InvokeBindMethod and InvokeUnbindMethod select it
  // by.
  auto binder =
      std::make_shared<scd::DynamicBinder<Dynamic, IFoo>>("foo", &Dynamic::Bind, &Dynamic::Unbind);
  auto fixed = std::make_shared<scd::StaticBinder<Dynamic, IFoo>>("fixed");
  scd::ComponentInstanceImpl<Dynamic> instance({}, {binder});
  instance.CreateInstance(context);
  // Binds the offered 5, and the next call adds 6, giving {5, 6}. The explicit unbind records 5
  // and UnbindReferences the second 5; the 6 is never passed to Unbind.
  instance.BindReferences(context);
  instance.InvokeBindMethod("foo", Foo(6));
  instance.InvokeUnbindMethod("foo", Foo(5));
  instance.UnbindReferences();
  EXPECT_EQ(instance.GetInstance()->bound, (std::vector<int>{5, 6}));
  EXPECT_EQ(instance.GetInstance()->unbound, (std::vector<int>{5, 5}));
  EXPECT_THROW(instance.InvokeBindMethod("unknown", Foo(1)), std::out_of_range);
  // Only the context's bind at activation may hand over null, never a bind of one service.
  EXPECT_THROW(instance.InvokeBindMethod("foo", nullptr), std::runtime_error);
  EXPECT_THROW(instance.InvokeUnbindMethod("foo", nullptr), std::runtime_error);
  // Had either null bind reached the component, a 0 would follow the 6.
  EXPECT_EQ(instance.GetInstance()->bound, (std::vector<int>{5, 6}));
  const std::shared_ptr<sc::ComponentContext> base = context;
  // The null here is the component object, not a service: a binder needs an instance to call into.
  EXPECT_THROW(binder->Bind(base, nullptr), std::runtime_error);
  // A static reference is delivered through the constructor, so its binder refuses to bind even
  // with a live object.
  EXPECT_THROW(fixed->Bind(base, instance.GetInstance()), std::runtime_error);
  EXPECT_EQ(fixed->GetReferenceName(), "fixed");
  EXPECT_EQ(binder->GetReferenceType(), us_service_interface_iid<IFoo>());
}

}  // namespace
}  // namespace cppmicroservices::service::component::detail
