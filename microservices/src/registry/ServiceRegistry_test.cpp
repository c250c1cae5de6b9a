#include "cppmicroservices/BundleContext.h"
#include "cppmicroservices/Constants.h"
#include "cppmicroservices/Framework.h"
#include "cppmicroservices/FrameworkFactory.h"
#include "cppmicroservices/ServiceEvent.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace registry_test {
struct IGreeter {
  virtual ~IGreeter() = default;
  virtual std::string Greet() const = 0;
};
struct IOther {
  virtual ~IOther() = default;
};
struct Greeter final : IGreeter, IOther {
  explicit Greeter(std::string t = "hi") : text(std::move(t)) {}
  std::string Greet() const override { return text; }
  std::string text;
};
}  // namespace registry_test

namespace cppmicroservices {
namespace {

using registry_test::Greeter;
using registry_test::IGreeter;
using registry_test::IOther;

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    framework.Start();
    context = framework.GetBundleContext();
  }
  void TearDown() override { framework.Stop(); }

  Framework framework = FrameworkFactory().NewFramework();
  BundleContext context;
};

TEST_F(Registry, FrameworkSetsItsOwnProperties) {
  auto reg = context.RegisterService<IGreeter, IOther>(
      std::make_shared<Greeter>(),
      {{"service.id", 999L}, {"objectclass", std::string("x")}, {"Custom", 1}});
  ServiceReference<IGreeter> ref = reg.GetReference();
  ASSERT_TRUE(ref);
  auto classes = any_cast<std::vector<std::string>>(ref.GetProperty(Constants::OBJECTCLASS));
  EXPECT_EQ(classes,
            (std::vector<std::string>{"registry_test::IGreeter", "registry_test::IOther"}));
  EXPECT_NE(any_cast<long>(ref.GetProperty(Constants::SERVICE_ID)), 999L);
  EXPECT_EQ(any_cast<std::string>(ref.GetProperty(Constants::SERVICE_SCOPE)), "singleton");
  EXPECT_EQ(any_cast<int>(ref.GetProperty("CUSTOM")), 1);
  EXPECT_EQ(ref.GetInterfaceId(), "registry_test::IGreeter");
  EXPECT_TRUE(ref.IsConvertibleTo("registry_test::IOther"));
  EXPECT_EQ(ref.GetBundle().GetBundleId(), 0);
  auto service = context.GetService(ref);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->Greet(), "hi");
  reg.Unregister();
  EXPECT_FALSE(ref);
  EXPECT_EQ(context.GetService(ref), nullptr);
}

}  // namespace
}  // namespace cppmicroservices
