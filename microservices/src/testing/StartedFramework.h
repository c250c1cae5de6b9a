#pragma once
// Test fixture: a framework started for each test and stopped after it, with the system
// bundle's context at hand.
#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/Framework.h>
#include <cppmicroservices/FrameworkFactory.h>
#include <gtest/gtest.h>

namespace cppmicroservices::testing {

class StartedFramework : public ::testing::Test {
 protected:
  void SetUp() override {
    framework.Start();
    context = framework.GetBundleContext();
  }
  void TearDown() override { framework.Stop(); }

  Framework framework = FrameworkFactory().NewFramework();
  BundleContext context;
};

}  // namespace cppmicroservices::testing
