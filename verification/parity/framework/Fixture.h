/*
 * SetUp starts the framework before it fetches the context, which is valid only from then on, and
 * TearDown blocks until the stop is complete. Tests derive from StartedFramework, register a
 * GreeterImpl or a Both through the context and tell the objects apart by Id. FrameworkEvents
 * collects events for as long as it lives, and Take hands them over.
 */
#pragma once
// A framework started for each test and stopped after it, with the system bundle's context, and
// the small services the tests register. Nothing here is specific to either framework.
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/Framework.h>
#include <cppmicroservices/FrameworkEvent.h>
#include <cppmicroservices/FrameworkFactory.h>
#include <cppmicroservices/ServiceInterface.h>
#include <gtest/gtest.h>

namespace qz::parity {

struct Greeter {
  virtual ~Greeter() = default;
  virtual int Id() const = 0;
};

struct Other {
  virtual ~Other() = default;
};

class GreeterImpl final : public Greeter {
 public:
  explicit GreeterImpl(int value = 0) : id(value) {}
  int Id() const override { return id; }

 private:
  int id;
};

struct Both final : Greeter, Other {
  int Id() const override { return 1; }
};

class StartedFramework : public ::testing::Test {
 protected:
  void SetUp() override {
    framework.Start();
    context = framework.GetBundleContext();
  }
  void TearDown() override {
    framework.Stop();
    // Zero means no time limit.
    framework.WaitForStop(std::chrono::seconds(0));
  }

  cppmicroservices::Framework framework = cppmicroservices::FrameworkFactory().NewFramework();
  cppmicroservices::BundleContext context;
};

// The framework events one test sees.
class FrameworkEvents {
 public:
  explicit FrameworkEvents(cppmicroservices::BundleContext& c)
      : context(c),
        token(context.AddFrameworkListener([this](const cppmicroservices::FrameworkEvent& event) {
          std::lock_guard<std::mutex> hold(mutex);
          events.push_back(event);
        })) {}
  // The listener holds this, so it has to go before the members it writes to.
  ~FrameworkEvents() { context.RemoveListener(std::move(token)); }
  FrameworkEvents(const FrameworkEvents&) = delete;
  FrameworkEvents& operator=(const FrameworkEvents&) = delete;

  // Empties the list, so a second call returns only what came in between.
  std::vector<cppmicroservices::FrameworkEvent> Take() {
    std::lock_guard<std::mutex> hold(mutex);
    std::vector<cppmicroservices::FrameworkEvent> taken;
    taken.swap(events);
    return taken;
  }

 private:
  std::mutex mutex;
  std::vector<cppmicroservices::FrameworkEvent> events;
  cppmicroservices::BundleContext context;
  // Declared last: an event may arrive as soon as the listener is added, and needs the mutex and
  // the list.
  cppmicroservices::ListenerToken token;
};

}  // namespace qz::parity
