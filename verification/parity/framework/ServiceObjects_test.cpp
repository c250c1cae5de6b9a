// ServiceObjects and prototype scope as a bundle meets them on either framework.
#include <atomic>
#include <stdexcept>

#include <cppmicroservices/Constants.h>
#include <cppmicroservices/PrototypeServiceFactory.h>
#include <cppmicroservices/ServiceObjects.h>

#include "Fixture.h"

namespace qz::parity {
namespace {

using cppmicroservices::Bundle;
using cppmicroservices::InterfaceMapConstPtr;
using cppmicroservices::ServiceRegistrationBase;

// Numbers its objects from 1 by their Id and counts those handed back, so a test can tell from the
// difference between made and ungot how many are still out.
class CountingPrototype final : public cppmicroservices::PrototypeServiceFactory {
 public:
  InterfaceMapConstPtr GetService(const Bundle&, const ServiceRegistrationBase&) override {
    return cppmicroservices::MakeInterfaceMap<Greeter>(std::make_shared<GreeterImpl>(++made));
  }
  void UngetService(const Bundle&, const ServiceRegistrationBase&,
                    const InterfaceMapConstPtr&) override {
    ++ungot;
  }
  std::atomic<int> made{0};
  std::atomic<int> ungot{0};
};

class ServiceObjectsTest : public StartedFramework {};

TEST_F(ServiceObjectsTest, PrototypeGivesANewObjectPerGetAndTakesEachBackWhenDropped) {
  auto factory = std::make_shared<CountingPrototype>();
  auto reg = context.RegisterService<Greeter>(cppmicroservices::ToFactory(factory));
  const auto ref = reg.GetReference();
  EXPECT_EQ(ref.GetProperty(cppmicroservices::Constants::SERVICE_SCOPE).ToString(),
            cppmicroservices::Constants::SCOPE_PROTOTYPE);

  auto objects = context.GetServiceObjects(ref);
  // Each call reaches the factory, so made is 2 and the objects have the Ids 1 and 2.
  std::shared_ptr<Greeter> first = objects.GetService();
  std::shared_ptr<Greeter> second = objects.GetService();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second);
  EXPECT_EQ(factory->made, 2);
  // Prototype objects are not uses of the service.
  EXPECT_TRUE(ref.GetUsingBundles().empty());
  EXPECT_EQ(objects.GetServiceReference(), ref);

  // Dropping the last pointer is what calls UngetService; there is no explicit call to give an
  // object back.
  first.reset();
  EXPECT_EQ(factory->ungot, 1);
  // The held one goes back to the factory when the service goes, not later again.
  reg.Unregister();
  EXPECT_EQ(factory->ungot, 2);
  second.reset();
  EXPECT_EQ(factory->ungot, 2);
  // With the service gone, an object made earlier answers with null and does not throw.
  EXPECT_EQ(objects.GetService(), nullptr);
}

TEST_F(ServiceObjectsTest, ThroughTheContextAPrototypeServiceIsOneObjectPerBundle) {
  auto factory = std::make_shared<CountingPrototype>();
  auto reg = context.RegisterService<Greeter>(cppmicroservices::ToFactory(factory));
  // The first call gets an object from the factory and the second returns the same one, so made
  // stays at 1.
  auto a = context.GetService(reg.GetReference());
  auto b = context.GetService(reg.GetReference());
  EXPECT_EQ(a, b);
  EXPECT_EQ(factory->made, 1);
  a.reset();
  b.reset();
  // Read only after both pointers are gone: the shared object goes back once, not once per get.
  EXPECT_EQ(factory->ungot, 1);
  reg.Unregister();
}

TEST_F(ServiceObjectsTest, SingletonServiceObjectsHandOutTheRegisteredObject) {
  auto impl = std::make_shared<GreeterImpl>(7);
  auto reg = context.RegisterService<Greeter>(impl);
  auto objects = context.GetServiceObjects(reg.GetReference());
  // Compares the raw addresses: what is handed out is the registered object itself, not a copy.
  EXPECT_EQ(objects.GetService().get(), impl.get());
  // The untyped form gives a map from interface id to object, from which the caller picks the
  // interface it wants.
  cppmicroservices::ServiceObjects<void> untyped =
      context.GetServiceObjects(cppmicroservices::ServiceReferenceU(reg.GetReference()));
  InterfaceMapConstPtr map = untyped.GetService();
  ASSERT_TRUE(map);
  EXPECT_EQ(map->count(us_service_interface_iid<Greeter>()), 1U);
  reg.Unregister();
}

TEST_F(ServiceObjectsTest, AnInvalidReferenceIsRefused) {
  auto reg = context.RegisterService<Greeter>(std::make_shared<GreeterImpl>());
  auto ref = reg.GetReference();
  reg.Unregister();
  // Asking for service objects after the service has gone throws, whereas objects obtained before
  // that only return null. The second case is a reference that never named a service.
  EXPECT_THROW(context.GetServiceObjects(ref), std::invalid_argument);
  EXPECT_THROW(context.GetServiceObjects(cppmicroservices::ServiceReference<Greeter>()),
               std::invalid_argument);
}

TEST_F(ServiceObjectsTest, AThrowingPrototypeFactoryGivesNullAndAnErrorEvent) {
  // Throws from GetService to show where the exception ends up: not with the caller, who gets
  // null, but in an event.
  struct Throwing final : cppmicroservices::PrototypeServiceFactory {
    InterfaceMapConstPtr GetService(const Bundle&, const ServiceRegistrationBase&) override {
      throw std::runtime_error("no object today");
    }
    void UngetService(const Bundle&, const ServiceRegistrationBase&,
                      const InterfaceMapConstPtr&) override {}
  };
  // Listening starts before the failing call, so its error event cannot be missed.
  FrameworkEvents events(context);
  auto reg =
      context.RegisterService<Greeter>(cppmicroservices::ToFactory(std::make_shared<Throwing>()));
  auto objects = context.GetServiceObjects(reg.GetReference());
  EXPECT_EQ(objects.GetService(), nullptr);
  const auto seen = events.Take();
  // Exactly one event for one failed get; checked with ASSERT because the next line indexes into
  // the list.
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_EQ(seen[0].GetType(), cppmicroservices::FrameworkEvent::FRAMEWORK_ERROR);
  reg.Unregister();
}

}  // namespace
}  // namespace qz::parity
