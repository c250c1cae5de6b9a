/*
 * Checks how service factories are used: when they are asked for an object, when they get it back
 * and what happens if they misbehave. A counting factory is registered in the framework's context
 * and fetched from there or from a second bundle, which shows that objects are made and tracked
 * per bundle. A use ends when its last pointer is released, when the service is unregistered or
 * when the bundle using it stops, and the tests check that it ends only once. Failures arrive as
 * framework events, which the fixture collects.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cppmicroservices/BundleContext.h"
#include "cppmicroservices/Constants.h"
#include "cppmicroservices/Framework.h"
#include "cppmicroservices/FrameworkEvent.h"
#include "cppmicroservices/FrameworkFactory.h"
#include "cppmicroservices/PrototypeServiceFactory.h"

namespace cppmicroservices {
namespace {
struct IWork {
  virtual ~IWork() = default;
  virtual long Owner() const = 0;
};
struct IExtra {
  virtual ~IExtra() = default;
};
// `owner` holds the id of the bundle that the object was made for, so a test can tell from the
// object itself whom the factory served.
struct Work final : IWork, IExtra {
  explicit Work(long o) : owner(o) {}
  long Owner() const override { return owner; }
  long owner;
};
}  // namespace
}  // namespace cppmicroservices

namespace cppmicroservices {
namespace {

// Makes one Work per bundle; records gets and ungets. `mode` breaks it on purpose.
class Factory : public ServiceFactory {
 public:
  // Selects what GetService does: return both interfaces, return a map lacking IWork, return null
  // or throw.
  enum class Mode { Good, Incomplete, Null, Throws };
  explicit Factory(Mode m = Mode::Good) : mode(m) {}

  InterfaceMapConstPtr GetService(const Bundle& bundle, const ServiceRegistrationBase&) override {
    ++gets;
    switch (mode) {
      case Mode::Throws:
        throw std::runtime_error("factory broke");
      case Mode::Null:
        return nullptr;
      case Mode::Incomplete:
        // The object does implement IWork, but the map lists it under IExtra only, and the map is
        // what counts when IWork is looked up.
        return MakeInterfaceMap<IExtra>(std::make_shared<Work>(bundle.GetBundleId()));
      case Mode::Good:
        break;
    }
    return MakeInterfaceMap<IWork, IExtra>(std::make_shared<Work>(bundle.GetBundleId()));
  }
  void UngetService(const Bundle&, const ServiceRegistrationBase&,
                    const InterfaceMapConstPtr& service) override {
    ++ungets;
    // The framework has to hand back an actual map here, not just announce that the use has ended.
    EXPECT_NE(service, nullptr);
  }

  Mode mode;
  int gets = 0;
  int ungets = 0;
};

// Differs from a plain factory in its base class, which is what gives the service the prototype
// scope. It keeps no counts, as the test using it looks only at scope and identity.
class Prototype final : public PrototypeServiceFactory {
 public:
  InterfaceMapConstPtr GetService(const Bundle& b, const ServiceRegistrationBase&) override {
    return MakeInterfaceMap<IWork>(std::make_shared<Work>(b.GetBundleId()));
  }
  void UngetService(const Bundle&, const ServiceRegistrationBase&,
                    const InterfaceMapConstPtr&) override {}
};

// Provides a running framework and two contexts, the framework's own and that of a second started
// bundle, so a test can act as two users of one service.
class Factories : public ::testing::Test {
 protected:
  void SetUp() override {
    framework.Start();
    context = framework.GetBundleContext();
    Bundle other = context.InstallBundles(
        "factory-test-other",
        AnyMap{{Constants::BUNDLE_SYMBOLICNAME, std::string("factory_test_other")}})[0];
    other.Start();
    otherContext = other.GetBundleContext();
    // Captures `this` and appends to `errors`, so a test that expects exactly one event has to
    // clear the vector between its cases.
    token = context.AddFrameworkListener([this](const FrameworkEvent& e) { errors.push_back(e); });
  }
  // Stops the framework while all members still exist, since the listener added in SetUp writes to
  // one of them.
  void TearDown() override { framework.Stop(); }

  Framework framework = FrameworkFactory().NewFramework();
  BundleContext context;
  BundleContext otherContext;
  ListenerToken token;
  std::vector<FrameworkEvent> errors;
};

// Follows one service through two users. The framework's bundle gets it twice and the other bundle
// once, then the uses are ended one by one while the factory's counts are watched.
TEST_F(Factories, OneInstancePerBundleUngotWithTheLastPointer) {
  auto factory = std::make_shared<Factory>();
  auto reg = context.RegisterService<IWork, IExtra>(ToFactory(factory));
  ServiceReference<IWork> ref = reg.GetReference();
  EXPECT_EQ(any_cast<std::string>(ref.GetProperty(Constants::SERVICE_SCOPE)),
            Constants::SCOPE_BUNDLE);
  auto classes = any_cast<std::vector<std::string>>(ref.GetProperty(Constants::OBJECTCLASS));
  EXPECT_EQ(classes.size(), 3u) << "the factory key counts as an objectclass";

  auto mine1 = context.GetService(ref);
  auto mine2 = context.GetService(ref);
  // `ref` was made for the registering side, so the other context gets its own copy of it.
  auto theirs = otherContext.GetService(ServiceReference<IWork>(ref));
  ASSERT_TRUE(mine1 && mine2 && theirs);
  EXPECT_EQ(mine1.get(), mine2.get());
  EXPECT_NE(mine1.get(), theirs.get());
  // The framework's own bundle has id 0.
  EXPECT_EQ(mine1->Owner(), 0);
  EXPECT_EQ(theirs->Owner(), otherContext.GetBundle().GetBundleId());
  // Three GetService calls but only two bundles: the second call from the same bundle was answered
  // with the object already made.
  EXPECT_EQ(factory->gets, 2);
  EXPECT_EQ(ref.GetUsingBundles().size(), 2u);

  mine1.reset();
  // `mine2` still holds the object, so the bundle's use goes on; only releasing the last pointer
  // returns it to the factory.
  EXPECT_EQ(factory->ungets, 0);
  mine2.reset();
  EXPECT_EQ(factory->ungets, 1);
  EXPECT_EQ(ref.GetUsingBundles().size(), 1u);

  // Unregistering ends the remaining use once; the late release then does nothing.
  reg.Unregister();
  EXPECT_EQ(factory->ungets, 2);
  theirs.reset();
  // The other bundle's use was already ended by Unregister, so dropping its last pointer must not
  // be counted again.
  EXPECT_EQ(factory->ungets, 2);
  EXPECT_TRUE(errors.empty());
}

TEST_F(Factories, BrokenFactoriesGiveNullAndAFrameworkEvent) {
  // As on the real framework: an object lacking an interface is a warning, the rest errors.
  const struct {
    Factory::Mode mode;
    FrameworkEvent::Type type;
  } cases[] = {{Factory::Mode::Incomplete, FrameworkEvent::FRAMEWORK_WARNING},
               {Factory::Mode::Null, FrameworkEvent::FRAMEWORK_ERROR},
               {Factory::Mode::Throws, FrameworkEvent::FRAMEWORK_ERROR}};
  for (const auto& [mode, type] : cases) {
    // Events of the previous case would otherwise spoil the check for exactly one event.
    errors.clear();
    auto factory = std::make_shared<Factory>(mode);
    auto reg = context.RegisterService<IWork, IExtra>(ToFactory(factory));
    ServiceReference<IWork> ref = reg.GetReference();
    // The failure does not surface as an exception in the caller, not even when the factory
    // throws: the result is null and the event carries the details.
    EXPECT_EQ(context.GetService(ref), nullptr);
    // The asking bundle holds nothing, so its usage count is zero and it is no user. (The real
    // CppMicroServices 3.8.12 lists it until it next releases the service, against its own
    // documentation of GetUsingBundles.)
    EXPECT_TRUE(ref.GetUsingBundles().empty());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].GetType(), type);
    // Holds for all three cases, including the one where the factory returned null and threw
    // nothing itself.
    EXPECT_TRUE(errors[0].GetThrowable());
    reg.Unregister();
  }
}

// Registers a prototype factory but fetches through the bundle context, where two requests from
// one bundle share an object just as with an ordinary factory.
TEST_F(Factories, PrototypeFactoryScope) {
  auto reg = context.RegisterService<IWork>(ToFactory(std::make_shared<Prototype>()));
  EXPECT_EQ(any_cast<std::string>(reg.GetReference().GetProperty(Constants::SERVICE_SCOPE)),
            Constants::SCOPE_PROTOTYPE);
  auto a = context.GetService(reg.GetReference());
  auto b = context.GetService(reg.GetReference());
  EXPECT_EQ(a.get(), b.get()) << "through a bundle context it behaves as bundle scope";
  reg.Unregister();
}

// The bundle stops while a pointer to its object is still held. The stop ends the use, and the
// pointer's later release adds nothing.
TEST_F(Factories, StoppingABundleReleasesWhatItGot) {
  auto factory = std::make_shared<Factory>();
  auto reg = context.RegisterService<IWork, IExtra>(ToFactory(factory));
  auto held = otherContext.GetService(ServiceReference<IWork>(reg.GetReference()));
  ASSERT_TRUE(held);
  otherContext.GetBundle().Stop();
  EXPECT_EQ(factory->ungets, 1);
  EXPECT_TRUE(reg.GetReference().GetUsingBundles().empty());
  // A context turns false when its bundle stops, so it cannot be used for further calls in this
  // test.
  EXPECT_FALSE(otherContext);
  held.reset();
  EXPECT_EQ(factory->ungets, 1);
  reg.Unregister();
}

// A stopping bundle ends exactly the uses it still holds: those it gave back, and those of
// services gone since, are not ended twice; those it holds, plain or from a factory, end.
TEST_F(Factories, StoppingABundleEndsTheUsesItStillHolds) {
  // One factory per fate: still in use at the stop, given back before it, and unregistered before
  // it. Separate counters show which use was ended and when.
  auto heldFactory = std::make_shared<Factory>();
  auto returnedFactory = std::make_shared<Factory>();
  auto goneFactory = std::make_shared<Factory>();
  auto held = context.RegisterService<IWork, IExtra>(ToFactory(heldFactory));
  auto returned = context.RegisterService<IWork, IExtra>(ToFactory(returnedFactory));
  auto gone = context.RegisterService<IWork, IExtra>(ToFactory(goneFactory));
  auto plain = context.RegisterService<IWork>(std::make_shared<Work>(0));
  auto get = [this](const ServiceRegistration<IWork, IExtra>& reg) {
    return otherContext.GetService(ServiceReference<IWork>(reg.GetReference()));
  };
  auto keptHeld = get(held);
  // A plain object has no factory to count its release, so the end of this use shows only in
  // GetUsingBundles.
  auto keptPlain = otherContext.GetService(ServiceReference<IWork>(plain.GetReference()));
  get(returned).reset();
  // The pointer outlives the service on purpose: Unregister ends the use, and neither the stop nor
  // the reset further down may end it again.
  auto keptGone = get(gone);
  gone.Unregister();
  ASSERT_TRUE(keptHeld && keptPlain && keptGone);
  EXPECT_EQ(returnedFactory->ungets, 1);
  EXPECT_EQ(goneFactory->ungets, 1);

  otherContext.GetBundle().Stop();
  // The unget counts for held, returned and gone go from 0, 1, 1 to 1, 1, 1: the stop touches only
  // the use that was still open.
  EXPECT_EQ(heldFactory->ungets, 1);
  EXPECT_EQ(returnedFactory->ungets, 1);
  EXPECT_EQ(goneFactory->ungets, 1);
  EXPECT_TRUE(held.GetReference().GetUsingBundles().empty());
  EXPECT_TRUE(plain.GetReference().GetUsingBundles().empty());
  keptHeld.reset();
  keptPlain.reset();
  keptGone.reset();
  EXPECT_EQ(heldFactory->ungets, 1);
  // `gone` is missing from this list because it was unregistered above, and a second Unregister
  // throws.
  held.Unregister();
  returned.Unregister();
  plain.Unregister();
}

}  // namespace
}  // namespace cppmicroservices
