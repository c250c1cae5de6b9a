// Concurrent registration, modification, unregistration, listing, getting and listener churn,
// with bundles starting and stopping meanwhile. Bounded by iteration counts; meant for
// ThreadSanitizer as much as for its own checks.

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cppmicroservices/BundleContext.h"
#include "cppmicroservices/Constants.h"
#include "cppmicroservices/Framework.h"
#include "cppmicroservices/FrameworkFactory.h"
#include "cppmicroservices/IllegalStateException.h"
#include "cppmicroservices/ServiceEvent.h"

namespace cppmicroservices {
namespace {
struct IWorker {
  virtual ~IWorker() = default;
  virtual int Id() const = 0;
};
// Id() reads a member, so calling it through a fetched pointer really touches the object, which
// lets ThreadSanitizer notice one destroyed too early.
struct Worker final : IWorker {
  explicit Worker(int i) : id(i) {}
  int Id() const override { return id; }
  int id;
};
}  // namespace
}  // namespace cppmicroservices

namespace cppmicroservices {
namespace {

// A reference listed a moment ago may be unregistered by now: GetService refuses it then with
// std::invalid_argument, as the real framework does.
std::shared_ptr<IWorker> GetIfRegistered(BundleContext& ctx, const ServiceReference<IWorker>& ref) {
  try {
    return ctx.GetService(ref);
  } catch (const std::invalid_argument&) {
    // Null tells the callers to skip this service; losing the race is an expected outcome, not an
    // error.
    return nullptr;
  }
}

// Runs seven threads against one framework: three register, modify and unregister, two list and
// get, one adds and removes listeners, and one installs, starts and stops bundles. The totals are
// compared only after all of them have been joined.
TEST(RegistryStress, ConcurrentUseStaysConsistent) {
  constexpr int kIterations = 200;
  Framework fw = FrameworkFactory().NewFramework();
  fw.Start();
  BundleContext ctx = fw.GetBundleContext();

  // Atomic because the listeners are called from whichever thread caused the event, several at a
  // time.
  std::atomic<int> registered{0};
  std::atomic<int> unregistering{0};
  std::atomic<int> errors{0};
  std::atomic<int> leftovers{0};
  // Asks for a `thread` property so that only services of the three registering threads are
  // counted. Those registered by the short-lived bundles carry `stress.bundle` instead, and their
  // number varies from run to run.
  auto counter = ctx.AddServiceListener(
      [&](const ServiceEvent& e) {
        if (e.GetType() == ServiceEvent::SERVICE_REGISTERED) {
          ++registered;
        } else if (e.GetType() == ServiceEvent::SERVICE_UNREGISTERING) {
          ++unregistering;
          // Getting a service that is on its way out must be safe.
          ServiceReference<IWorker> ref(e.GetServiceReference());
          if (auto w = GetIfRegistered(ctx, ref)) {
            (void)w->Id();
          }
        }
      },
      "(&(objectclass=cppmicroservices::\\(anonymous namespace\\)::IWorker)(thread=*))");
  auto fwErrors = ctx.AddFrameworkListener([&](const FrameworkEvent&) { ++errors; });

  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kIterations; ++i) {
        auto reg = ctx.RegisterService<IWorker>(
            std::make_shared<Worker>(i), {{"thread", t}, {Constants::SERVICE_RANKING, i % 5}});
        // SetProperties replaces the whole set, so `thread` is repeated here. Without it the
        // service would stop matching the counting filter and its UNREGISTERING event would be
        // missed. The ranking is left out and so goes away, which changes the service's place
        // among the others while they are being listed.
        reg.SetProperties({{"thread", t}, {"modified", true}});
        reg.Unregister();
      }
    });
  }
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kIterations; ++i) {
        // Matches threads 0 to 2. Any reference in the list may go stale while the loop runs, so
        // its properties are read whether or not the service could still be fetched.
        for (auto const& ref : ctx.GetServiceReferences<IWorker>("(thread>=0)")) {
          if (auto w = GetIfRegistered(ctx, ref)) {
            (void)w->Id();
            (void)ref.GetUsingBundles();
          }
          (void)ref.GetProperty("modified");
        }
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < kIterations; ++i) {
      // Alternates between a filter that names an interface and one that does not. The callback
      // reads property keys while other threads may be replacing the properties.
      auto token = ctx.AddServiceListener(
          [&](ServiceEvent const& e) { (void)e.GetServiceReference().GetPropertyKeys(); },
          i % 2 ? "(objectclass=cppmicroservices::\\(anonymous namespace\\)::IWorker)"
                : "(thread=1)");
      ctx.RemoveListener(std::move(token));
    }
  });
  threads.emplace_back([&] {
    // 200 / 4 = 50 bundles, each with its own location and symbolic name.
    for (int i = 0; i < kIterations / 4; ++i) {
      Bundle b = ctx.InstallBundles(
          "stress-" + std::to_string(i),
          AnyMap{{Constants::BUNDLE_SYMBOLICNAME, "stress_" + std::to_string(i)}})[0];
      b.Start();
      BundleContext own = b.GetBundleContext();
      std::vector<std::shared_ptr<IWorker>> held;
      for (auto const& ref : own.GetServiceReferences<IWorker>()) {
        // May store null for a service that has just gone; the vector only has to keep some uses
        // open across the stop.
        held.push_back(GetIfRegistered(own, ref));
      }
      own.AddServiceListener([](ServiceEvent const&) {});
      // Registrations racing with the stop either fail or are cleaned up by it.
      std::thread racer([own, i]() mutable {
        for (int n = 0; n < 50; ++n) {
          try {
            own.RegisterService<IWorker>(std::make_shared<Worker>(n), {{"stress.bundle", i}});
          } catch (IllegalStateException const&) {
            // The stop has invalidated the context, so further attempts are pointless. Any other
            // exception would leave the thread function and end the program.
            return;
          }
        }
      });
      b.Stop();  // while `held` still holds services
      // Joined before the check below, as a registration still under way could otherwise appear
      // after the registry was searched.
      racer.join();
      // Searches through the framework's own context because `own` is no longer valid. Bundle 7,
      // for instance, looks for (stress.bundle=7).
      if (!ctx.GetServiceReferences("", "(stress.bundle=" + std::to_string(i) + ")").empty()) {
        ++leftovers;
      }
      b.Uninstall();
    }
  });
  for (auto& th : threads) {
    th.join();
  }

  // 3 * 200 = 600 of each: no event lost and none delivered twice, whatever the interleaving.
  EXPECT_EQ(registered.load(), 3 * kIterations);
  EXPECT_EQ(unregistering.load(), 3 * kIterations);
  EXPECT_EQ(errors.load(), 0);
  EXPECT_EQ(leftovers.load(), 0) << "a stopped bundle kept a service";
  EXPECT_TRUE(ctx.GetServiceReferences("").empty());
  // Only the framework's own bundle is left once every stress bundle has been uninstalled.
  EXPECT_EQ(ctx.GetBundles().size(), 1u);
  ctx.RemoveListener(std::move(counter));
  ctx.RemoveListener(std::move(fwErrors));
  fw.Stop();
}

}  // namespace
}  // namespace cppmicroservices
