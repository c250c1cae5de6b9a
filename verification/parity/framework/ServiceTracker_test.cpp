// ServiceTracker and its customizer as a bundle meets them on either framework.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include <cppmicroservices/Constants.h>
#include <cppmicroservices/LDAPFilter.h>
#include <cppmicroservices/ServiceException.h>
#include <cppmicroservices/ServiceTracker.h>

#include "Fixture.h"

namespace qz::parity {
namespace {

using cppmicroservices::ServiceProperties;
using cppmicroservices::ServiceReference;
using cppmicroservices::ServiceTracker;

// The service with the higher ranking is preferred; one registered without a ranking counts as 0.
ServiceProperties Ranked(int ranking) {
  return {{cppmicroservices::Constants::SERVICE_RANKING, ranking}};
}

// Records what the tracker tells it; tracks each service's id, refusing odd ones when asked to.
class Recorder final : public cppmicroservices::ServiceTrackerCustomizer<Greeter, int> {
 public:
  // Writes the id to the log before deciding, so a refused service shows as "+3" as well. A null
  // result tells the tracker not to track the service, and the two methods below then get no call
  // for it.
  std::shared_ptr<int> AddingService(const ServiceReference<Greeter>& ref) override {
    const int id = context.GetService(ref)->Id();
    log += "+" + std::to_string(id);
    if (refuseOdd && id % 2 == 1) {
      return nullptr;
    }
    return std::make_shared<int>(id);
  }
  void ModifiedService(const ServiceReference<Greeter>&, const std::shared_ptr<int>& id) override {
    log += "~" + std::to_string(*id);
  }
  void RemovedService(const ServiceReference<Greeter>&, const std::shared_ptr<int>& id) override {
    log += "-" + std::to_string(*id);
  }
  // Has to be set before the tracker opens, since AddingService fetches the service through it.
  cppmicroservices::BundleContext context;
  bool refuseOdd = false;
  std::string log;
};

class ServiceTrackerTest : public StartedFramework {};

TEST_F(ServiceTrackerTest, TracksServicesComingChangingAndGoingWithACustomizer) {
  Recorder recorder;
  recorder.context = context;
  recorder.refuseOdd = true;
  auto before = context.RegisterService<Greeter>(std::make_shared<GreeterImpl>(2));
  ServiceTracker<Greeter, int> tracker(context, &recorder);
  // A tracker that is not open reports -1, not 0.
  EXPECT_EQ(tracker.GetTrackingCount(), -1);
  tracker.Open();
  // Open offers the services that are already registered before it returns.
  EXPECT_EQ(recorder.log, "+2");
  EXPECT_EQ(tracker.GetTrackingCount(), 1);

  auto refused = context.RegisterService<Greeter>(std::make_shared<GreeterImpl>(3));
  auto better = context.RegisterService<Greeter>(std::make_shared<GreeterImpl>(4), Ranked(5));
  // The service with Id 3 was refused, so only 2 and 4 are tracked. Of these, 4 has ranking 5
  // against the default 0 and comes first.
  EXPECT_EQ(tracker.Size(), 2);
  EXPECT_EQ(*tracker.GetService(), 4);
  EXPECT_EQ(tracker.GetServiceReference(), better.GetReference());

  // Ranking 9 now beats 5, so the choice moves to 2 without anything being registered or removed.
  before.SetProperties(Ranked(9));
  EXPECT_EQ(*tracker.GetService(), 2);
  // A refused service is offered again when it changes.
  refused.SetProperties(Ranked(1));
  EXPECT_EQ(recorder.log, "+2+3+4~2+3");
  // Counted are the adding of 2, the adding of 4 and the change of 2. The two offers of 3 were
  // refused and leave the count alone.
  EXPECT_EQ(tracker.GetTrackingCount(), 3);

  // Takes the service out of the tracker only; it stays registered until the end of the test.
  tracker.Remove(before.GetReference());
  better.Unregister();
  EXPECT_EQ(recorder.log, "+2+3+4~2+3-2-4");
  EXPECT_TRUE(tracker.IsEmpty());
  EXPECT_EQ(tracker.GetService(), nullptr);
  // With nothing tracked, asking for the object gives null but asking for the reference throws.
  EXPECT_THROW(tracker.GetServiceReference(), cppmicroservices::ServiceException);
  // The two removals take the count from 3 to 5: it counts changes and never goes down while the
  // tracker is open.
  EXPECT_EQ(tracker.GetTrackingCount(), 5);
  tracker.Close();
  EXPECT_EQ(tracker.GetTrackingCount(), -1);
  refused.Unregister();
  before.Unregister();
}

TEST_F(ServiceTrackerTest, CloseHandsEveryTrackedServiceToTheCustomizer) {
  Recorder recorder;
  recorder.context = context;
  auto one = context.RegisterService<Greeter>(std::make_shared<GreeterImpl>(1));
  auto two = context.RegisterService<Greeter>(std::make_shared<GreeterImpl>(2));
  {
    ServiceTracker<Greeter, int> tracker(context, &recorder);
    tracker.Open();
    ServiceTracker<Greeter, int>::TrackingMap tracked;
    tracker.GetTracked(tracked);
    EXPECT_EQ(tracked.size(), 2U);
    EXPECT_EQ(*tracked.at(one.GetReference()), 1);
  }  // the destructor closes
  // Four entries of two characters: "+1", "+2", "-1" and "-2". The order of the removals is left
  // open, so they are looked up one by one.
  EXPECT_EQ(recorder.log.size(), 8U);
  EXPECT_NE(recorder.log.find("-1"), std::string::npos);
  EXPECT_NE(recorder.log.find("-2"), std::string::npos);
  one.Unregister();
  two.Unregister();
}

TEST_F(ServiceTrackerTest, TracksByNameByFilterAndByReferenceWithoutACustomizer) {
  // Registered under two interfaces and without a ranking, so it is found by name, by reference
  // and through Other, but not by the ranking filter.
  auto a = context.RegisterService<Greeter, Other>(std::make_shared<Both>());
  auto b = context.RegisterService<Greeter>(std::make_shared<GreeterImpl>(2), Ranked(1));
  ServiceTracker<Greeter> byName(context, us_service_interface_iid<Greeter>());
  ServiceTracker<Greeter> byFilter(context, cppmicroservices::LDAPFilter("(service.ranking>=1)"));
  ServiceTracker<Greeter> byReference(context, a.GetReference());
  // Without a service type the tracker yields interface maps. That makes it a different type,
  // which is why it is opened outside the loop.
  ServiceTracker<void> untyped(
      context,
      cppmicroservices::LDAPFilter("(objectclass=" + us_service_interface_iid<Other>() + ")"));
  for (auto* t : {&byName, &byFilter, &byReference}) {
    t->Open();
  }
  untyped.Open();
  EXPECT_EQ(byName.Size(), 2);
  EXPECT_EQ(byFilter.GetServices().size(), 1U);
  EXPECT_EQ(byFilter.GetService()->Id(), 2);
  EXPECT_EQ(byReference.GetServiceReferences().size(), 1U);
  EXPECT_EQ(byReference.GetService()->Id(), 1);
  ASSERT_EQ(untyped.Size(), 1);
  EXPECT_EQ(untyped.GetService()->count(us_service_interface_iid<Other>()), 1U);
  // The tracked objects are service uses of the tracker's bundle.
  EXPECT_EQ(a.GetReference().GetUsingBundles().size(), 1U);
  a.Unregister();
  EXPECT_EQ(byName.Size(), 1);
  EXPECT_TRUE(byReference.IsEmpty());
  EXPECT_TRUE(untyped.IsEmpty());
  b.Unregister();
}

TEST_F(ServiceTrackerTest, WaitForServiceReturnsWhenOneArrivesOrTheTimeRunsOut) {
  ServiceTracker<Greeter> tracker(context);
  tracker.Open();
  // Nothing is registered yet, so the wait runs out and gives null. A negative time is refused as
  // an argument.
  EXPECT_EQ(tracker.WaitForService(std::chrono::milliseconds(1)), nullptr);
  EXPECT_THROW(tracker.WaitForService(std::chrono::milliseconds(-1)), std::invalid_argument);
  cppmicroservices::ServiceRegistration<Greeter> reg;
  std::thread registrar(
      [&] { reg = context.RegisterService<Greeter>(std::make_shared<GreeterImpl>(5)); });
  // Without an argument the wait has no limit. It makes no difference whether the other thread
  // registers before or after the wait begins.
  std::shared_ptr<Greeter> got = tracker.WaitForService();
  // The thread assigns reg, so it must have ended before reg is used here.
  registrar.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Id(), 5);
  reg.Unregister();
}

TEST_F(ServiceTrackerTest, OpeningOnAnInvalidContextThrows) {
  // The constructor accepts an invalid context; Open is the first to refuse it.
  ServiceTracker<Greeter> tracker(cppmicroservices::BundleContext{});
  EXPECT_THROW(tracker.Open(), std::runtime_error);
}

// Services come, change and go on several threads while a tracker follows those with match=true.
// The model is what each thread knows it left registered; the customizer checks that no service
// is added twice or removed untracked. QZ_SEED=<n> replays a run.
class Ledger final : public cppmicroservices::ServiceTrackerCustomizer<Greeter, int> {
 public:
  std::shared_ptr<int> AddingService(const ServiceReference<Greeter>& ref) override {
    const long id = IdOf(ref);
    std::lock_guard<std::mutex> hold(mutex);
    // A service seen for the first time starts at 0 and becomes 1. A second add without a removal
    // makes 2, a fault; after a removal the count is back at 0, so a service that matches again is
    // fine.
    if (++live[id] != 1) {
      ++faults;
    }
    return std::make_shared<int>(static_cast<int>(id));
  }
  void ModifiedService(const ServiceReference<Greeter>& ref, const std::shared_ptr<int>&) override {
    std::lock_guard<std::mutex> hold(mutex);
    // A change may be reported only between an add and its removal; an unknown id reads as 0 and
    // counts as a fault.
    if (live[IdOf(ref)] != 1) {
      ++faults;
    }
  }
  void RemovedService(const ServiceReference<Greeter>& ref, const std::shared_ptr<int>&) override {
    std::lock_guard<std::mutex> hold(mutex);
    // Must go from 1 to 0. Removing a service that was not tracked gives -1.
    if (--live[IdOf(ref)] != 0) {
      ++faults;
    }
  }
  static long IdOf(const ServiceReference<Greeter>& ref) {
    return cppmicroservices::any_cast<long>(
        ref.GetProperty(cppmicroservices::Constants::SERVICE_ID));
  }
  // Guards live and faults, because the callbacks arrive on whichever thread changes a service.
  std::mutex mutex;
  std::map<long, int> live;
  int faults = 0;
};

TEST_F(ServiceTrackerTest, ConcurrentChurnEndsWithExactlyTheMatchingServicesTracked) {
  const char* given = std::getenv("QZ_SEED");
  // The seed is printed before the work begins, so a failed run shows it. It fixes the choices of
  // each thread, not how the threads interleave.
  const std::uint64_t seed =
      given != nullptr ? std::strtoull(given, nullptr, 10) : std::random_device{}();
  std::cout << "ServiceTracker churn seed: QZ_SEED=" << seed << std::endl;
  SCOPED_TRACE("QZ_SEED=" + std::to_string(seed));

  Ledger ledger;
  ServiceTracker<Greeter, int> tracker(
      context,
      cppmicroservices::LDAPFilter("(&(objectclass=" + us_service_interface_iid<Greeter>() +
                                   ")(match=true))"),
      &ledger);
  tracker.Open();
  constexpr int kThreads = 3;
  constexpr int kSteps = 300;
  struct Held {
    cppmicroservices::ServiceRegistration<Greeter> reg;
    // Mirrors the service's "match" property and has to change together with it.
    bool match;
  };
  // Sized before the threads start and not resized after. Each thread uses only its own element,
  // so no lock is needed.
  std::vector<std::vector<Held>> held(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // A different seed per thread, or all of them would take the same steps.
      std::mt19937_64 random(seed + static_cast<std::uint64_t>(t));
      std::vector<Held>& mine = held[t];
      for (int step = 0; step < kSteps; ++step) {
        // 0 registers a service, 1 flips the property of one, 2 unregisters one. With nothing
        // held, the step registers whatever was drawn, which also keeps the modulo below from
        // dividing by zero.
        const auto action = random() % 3;
        if (action == 0 || mine.empty()) {
          const bool match = random() % 2 == 0;
          mine.push_back({context.RegisterService<Greeter>(std::make_shared<GreeterImpl>(t),
                                                           ServiceProperties{{"match", match}}),
                          match});
        } else {
          const std::size_t which = random() % mine.size();
          if (action == 1) {
            mine[which].match = !mine[which].match;
            // Turning the property on makes the tracker add the service, turning it off makes it
            // remove it, though the service stays registered throughout.
            mine[which].reg.SetProperties(ServiceProperties{{"match", mine[which].match}});
          } else {
            mine[which].reg.Unregister();
            mine.erase(mine.begin() + static_cast<std::ptrdiff_t>(which));
          }
        }
      }
    });
  }
  // Joining first makes the held lists readable without a lock and leaves no change under way when
  // the tracker is asked.
  for (auto& thread : threads) {
    thread.join();
  }
  std::set<long> expected;
  for (const auto& mine : held) {
    for (const Held& h : mine) {
      if (h.match) {
        expected.insert(Ledger::IdOf(h.reg.GetReference()));
      }
    }
  }
  std::set<long> tracked;
  for (const auto& ref : tracker.GetServiceReferences()) {
    tracked.insert(Ledger::IdOf(ref));
  }
  // Compared by service id, so both a service missed and one kept too long show up.
  EXPECT_EQ(tracked, expected);
  // Hands the remaining services to RemovedService, so each count in the ledger must end at 0.
  tracker.Close();
  std::lock_guard<std::mutex> hold(ledger.mutex);
  EXPECT_EQ(ledger.faults, 0);
  for (const auto& [id, count] : ledger.live) {
    EXPECT_EQ(count, 0) << "service " << id;
  }
}

}  // namespace
}  // namespace qz::parity
