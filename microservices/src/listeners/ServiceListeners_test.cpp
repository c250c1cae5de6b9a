/*
 * Checks which service, framework and bundle events reach which listeners, in what order and how
 * often. The tests add listeners whose lambdas write into local variables, then drive services and
 * bundles through the fixture's context and compare what was recorded. Nothing waits before
 * checking, so the tests rely on an event being delivered before the call that caused it returns.
 * Because the lambdas capture locals by reference, listeners have to be removed, or go with their
 * bundle, before those locals disappear. Filtering, removal, calls back into the framework,
 * throwing listeners and bundle shutdown are each exercised separately.
 */
#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../testing/StartedFramework.h"
#include "cppmicroservices/BundleContext.h"
#include "cppmicroservices/BundleEvent.h"
#include "cppmicroservices/Constants.h"
#include "cppmicroservices/Framework.h"
#include "cppmicroservices/FrameworkEvent.h"
#include "cppmicroservices/FrameworkFactory.h"
#include "cppmicroservices/ServiceEvent.h"

namespace cppmicroservices {
namespace {
// The filters below spell the full names of these interfaces, including the anonymous namespace,
// whose parentheses are escaped with a backslash because bare ones are filter syntax. Renaming an
// interface or moving it to another namespace means changing those strings too, or the listeners
// silently match nothing.
struct IA {
  virtual ~IA() = default;
};
struct IB {
  virtual ~IB() = default;
};
struct IC {
  virtual ~IC() = default;
};
// Implements all three interfaces, so the same class can be registered under any subset of them
// and the template arguments of RegisterService alone decide the objectclass.
struct Impl final : IA, IB, IC {};
}  // namespace
}  // namespace cppmicroservices

namespace cppmicroservices {
namespace {

class Listeners : public testing::StartedFramework {};

// Adds one listener per filter, then makes three registrations and compares the service ids each
// listener recorded with the ids the table predicts. For example, (x=1) names no interface and
// must see only registration 1, while the IA filter must see 0 and 2.
TEST_F(Listeners, FilterSelectsByObjectclass) {
  struct Case {
    const char* filter;
    // Indices into `regs`, in registration order, because the recorded ids are compared as a
    // sequence.
    std::vector<int> registrations;  // which of the three registrations below it sees
  };
  // Registrations: 0 = IA, 1 = IB with x=1, 2 = IA+IB+IC.
  const std::vector<Case> cases{
      {"(objectclass=cppmicroservices::\\(anonymous namespace\\)::IA)", {0, 2}},
      {"(objectclass=cppmicroservices::\\(anonymous namespace\\)::IB)", {1, 2}},
      {"(|(objectclass=cppmicroservices::\\(anonymous "
       "namespace\\)::IA)(objectclass=cppmicroservices::\\(anonymous namespace\\)::IB))",
       {0, 1, 2}},
      {"(&(objectclass=cppmicroservices::\\(anonymous namespace\\)::IB)(x=1))", {1}},
      {"(x=1)", {1}},
      {"(!(objectclass=cppmicroservices::\\(anonymous namespace\\)::IA))", {1}},
      {"", {0, 1, 2}},
      {"(objectclass=cppmicroservices::\\(anonymous namespace\\)::Nothing)", {}},
  };
  // Sized in full before any listener exists: each lambda refers to this vector and writes to its
  // own slot, so it must not be replaced or resized meanwhile.
  std::vector<std::vector<long>> seen(cases.size());
  std::vector<ListenerToken> tokens;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The index is captured by value, since the loop variable has moved on by the time an event
    // arrives.
    tokens.push_back(context.AddServiceListener(
        [&seen, i](const ServiceEvent& e) {
          if (e.GetType() == ServiceEvent::SERVICE_REGISTERED) {
            seen[i].push_back(
                any_cast<long>(e.GetServiceReference().GetProperty(Constants::SERVICE_ID)));
          }
        },
        cases[i].filter));
  }
  std::vector<ServiceRegistrationU> regs;
  regs.push_back(context.RegisterService<IA>(std::make_shared<Impl>()));
  regs.push_back(context.RegisterService<IB>(std::make_shared<Impl>(), {{"x", 1}}));
  regs.push_back(context.RegisterService<IA, IB, IC>(std::make_shared<Impl>()));
  // The ids are read back from the registrations rather than assumed, so the test does not depend
  // on where the framework starts counting.
  std::vector<long> ids;
  for (auto& r : regs) {
    ids.push_back(any_cast<long>(r.GetReference().GetProperty(Constants::SERVICE_ID)));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::vector<long> expected;
    for (int r : cases[i].registrations) {
      expected.push_back(ids[static_cast<std::size_t>(r)]);
    }
    // Comparing whole vectors catches a missing event, a repeated one and a wrong order alike.
    EXPECT_EQ(seen[i], expected) << cases[i].filter;
  }
  for (auto& t : tokens) {
    context.RemoveListener(std::move(t));
  }
  for (auto& r : regs) {
    r.Unregister();
  }
}

// A filter's parsed form is shared by the listeners that use the same text, and the framework
// keeps only so many of them: listeners sharing a text, listeners with more distinct texts than
// are kept, and listeners added from several threads at once each see exactly their services.
TEST_F(Listeners, ListenersSharingOrOutnumberingFilterTextsEachSeeTheirServices) {
  // The threads add 4 * 50 = 200 listeners on top of these 300, so 500 are active when the first
  // service is registered.
  constexpr int kDistinct = 300;
  constexpr int kThreads = 4;
  constexpr int kPerThread = 50;
  // An atomic can be neither copied nor moved, so both vectors are built at their final size and
  // never grow.
  std::vector<std::atomic<int>> distinct(kDistinct);
  std::vector<std::atomic<int>> shared(kThreads * kPerThread);
  std::vector<ListenerToken> tokens;
  for (int i = 0; i < kDistinct; ++i) {
    // Listener i asks for (n=i), so every one of these texts differs and exactly one of the
    // services registered with n below will match it.
    tokens.push_back(context.AddServiceListener(
        [&distinct, i](const ServiceEvent& e) {
          if (e.GetType() == ServiceEvent::SERVICE_REGISTERED) {
            ++distinct[static_cast<std::size_t>(i)];
          }
        },
        "(n=" + std::to_string(i) + ")"));
  }
  // Ten texts between them, each asked for by many threads at once.
  std::vector<std::vector<ListenerToken>> added(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < kPerThread; ++k) {
        // Gives each listener its own counter across the threads: thread 1 with k = 3 gets index
        // 53 and, as 53 % 10 is 3, the text with m=3. Every text ends up with 20 listeners, five
        // from each thread.
        const int index = t * kPerThread + k;
        // Each thread appends only to its own inner vector, so the tokens need no lock; the outer
        // vector already has its full size.
        added[static_cast<std::size_t>(t)].push_back(context.AddServiceListener(
            [&shared, index](const ServiceEvent& e) {
              if (e.GetType() == ServiceEvent::SERVICE_REGISTERED) {
                ++shared[static_cast<std::size_t>(index)];
              }
            },
            "(&(objectclass=cppmicroservices::\\(anonymous namespace\\)::IA)(m=" +
                std::to_string(index % 10) + "))"));
      }
    });
  }
  // Joining first makes sure that every listener is in place before a service is registered, and
  // that the token vectors can be read here.
  for (auto& thread : threads) {
    thread.join();
  }
  // The same malformed text is tried twice: a first refusal must not leave anything behind that
  // lets the second attempt through.
  EXPECT_THROW(context.AddServiceListener([](const ServiceEvent&) {}, "(n=1"),
               std::invalid_argument);
  EXPECT_THROW(context.AddServiceListener([](const ServiceEvent&) {}, "(n=1"),
               std::invalid_argument);
  std::vector<ServiceRegistrationU> regs;
  for (int i = 0; i < kDistinct; ++i) {
    regs.push_back(context.RegisterService<IB>(std::make_shared<Impl>(), {{"n", i}}));
  }
  // Only the IA service satisfies both halves of the shared filters. The IB service has the right
  // m but the wrong interface, and neither has an n, so the counters in `distinct` stay at 1.
  regs.push_back(context.RegisterService<IA>(std::make_shared<Impl>(), {{"m", 3}}));
  regs.push_back(context.RegisterService<IB>(std::make_shared<Impl>(), {{"m", 3}}));
  for (int i = 0; i < kDistinct; ++i) {
    EXPECT_EQ(distinct[static_cast<std::size_t>(i)].load(), 1) << i;
  }
  for (int index = 0; index < kThreads * kPerThread; ++index) {
    // Indices 3, 13, 23 and so on asked for m=3 and heard the IA service once; index 14 asked for
    // m=4 and heard nothing.
    EXPECT_EQ(shared[static_cast<std::size_t>(index)].load(), index % 10 == 3 ? 1 : 0) << index;
  }
  // One listener of a shared text gone, the others still hear.
  context.RemoveListener(std::move(added[0][3]));
  // The removed token, added[0][3], belonged to index 3, so its counter stays at 1, while index 13
  // with the same filter text goes from 1 to 2.
  regs.push_back(context.RegisterService<IA>(std::make_shared<Impl>(), {{"m", 3}}));
  EXPECT_EQ(shared[3].load(), 1);
  EXPECT_EQ(shared[13].load(), 2);
  // Listeners go before the services, so the unregistrations at the end call none of them.
  for (auto& token : tokens) {
    context.RemoveListener(std::move(token));
  }
  for (auto& perThread : added) {
    for (auto& token : perThread) {
      context.RemoveListener(std::move(token));
    }
  }
  for (auto& reg : regs) {
    reg.Unregister();
  }
}

// Removed listeners stay in their tables until more than half are removed; whatever is removed,
// in whatever order, the rest hear each event once, and those on the interfaces in the order they
// were added.
TEST_F(Listeners, RemovalsInAnyOrderLeaveTheRestHearingEachEventOnce) {
  const std::string a = "(objectclass=cppmicroservices::\\(anonymous namespace\\)::IA)";
  const std::string ab =
      "(|(objectclass=cppmicroservices::\\(anonymous "
      "namespace\\)::IA)(objectclass=cppmicroservices::\\(anonymous namespace\\)::IB))";
  const std::string none = "(x=*)";  // names no objectclass
  constexpr int kListeners = 60;
  std::vector<int> heard;
  std::vector<ListenerToken> tokens;
  for (int i = 0; i < kListeners; ++i) {
    // Deals the filters out in turn: listener 0 names IA, 1 names IA or IB, 2 names no interface,
    // 3 names IA again. The service registered below has both interfaces and an x, so it passes
    // all three filters.
    const std::string& filter = i % 3 == 0 ? a : i % 3 == 1 ? ab : none;
    tokens.push_back(context.AddServiceListener(
        [&heard, i](const ServiceEvent&) { heard.push_back(i); }, filter));
  }
  std::vector<int> expected;
  for (int i = 0; i < kListeners; ++i) {
    expected.push_back(i);
  }
  // Each round removes some, passing the compaction point of every table more than once.
  for (int round = 0; round < 4; ++round) {
    // Walks from the back because erasing shifts only the elements behind k, which have been
    // visited already. In round 0 the even indices go, leaving the 30 odd ones.
    for (std::size_t k = expected.size(); k-- > 0;) {
      if ((expected[k] + round) % 2 == 0) {
        context.RemoveListener(std::move(tokens[static_cast<std::size_t>(expected[k])]));
        expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(k));
      }
    }
    // Drops what the previous round's unregistration added, since these listeners record events of
    // every type.
    heard.clear();
    auto reg =
        context.RegisterService<IA, IB>(std::make_shared<Impl>(), ServiceProperties{{"x", 1}});
    // Copied before Unregister, which makes the same listeners append their indices a second time.
    std::vector<int> once = heard;  // REGISTERED only
    reg.Unregister();
    std::vector<int> indexed;
    for (int i : once) {
      // Leaves out the listeners whose filter names no interface: their position relative to the
      // others is not checked, only that they are called.
      if (i % 3 != 2) {
        indexed.push_back(i);
      }
    }
    EXPECT_TRUE(std::is_sorted(indexed.begin(), indexed.end())) << "round " << round;
    // Once sorted, the list equals `expected` only if every remaining listener was called exactly
    // once. A listener on IA or IB that was called once for each interface would show up as a
    // duplicate.
    std::sort(once.begin(), once.end());
    EXPECT_EQ(once, expected) << "round " << round;
  }
}

// Calls the framework from within a listener while an event is still being delivered. If delivery
// held a non-recursive lock that these calls need, the test would hang here.
TEST_F(Listeners, ListenerMayCallBackIntoTheFramework) {
  ServiceRegistrationU inner;
  int innerEvents = 0;
  auto watchB =
      context.AddServiceListener([&](const ServiceEvent&) { ++innerEvents; },
                                 "(objectclass=cppmicroservices::\\(anonymous namespace\\)::IB)");
  auto onA = context.AddServiceListener(
      [&](const ServiceEvent& e) {
        // Skips the UNREGISTERING event, or unregistering `reg` would register a second IB service
        // and overwrite `inner`.
        if (e.GetType() == ServiceEvent::SERVICE_REGISTERED) {
          // Listing, getting, registering and listener changes from inside a delivery.
          EXPECT_EQ(context.GetServiceReferences<IA>().size(), 1u);
          // The service can already be listed and fetched while its own REGISTERED event is being
          // delivered.
          EXPECT_NE(context.GetService(ServiceReference<IA>(e.GetServiceReference())), nullptr);
          // This nested registration reaches `watchB` but not `onA`, whose filter asks for IA, so
          // the callback does not recurse.
          inner = context.RegisterService<IB>(std::make_shared<Impl>());
          context.RemoveListener(context.AddServiceListener([](ServiceEvent const&) {}));
        }
      },
      "(objectclass=cppmicroservices::\\(anonymous namespace\\)::IA)");
  auto reg = context.RegisterService<IA>(std::make_shared<Impl>());
  EXPECT_TRUE(inner);
  // Checked before inner.Unregister(), which sends `watchB` a second event.
  EXPECT_EQ(innerEvents, 1);
  reg.Unregister();
  inner.Unregister();
  context.RemoveListener(std::move(watchB));
  context.RemoveListener(std::move(onA));
}

// The throwing listener is added first, so the count in `good` shows that delivery carried on past
// the exception, and RegisterService itself returns normally.
TEST_F(Listeners, ThrowingListenerIsReportedAndOthersStillRun) {
  std::vector<FrameworkEvent> errors;
  auto fw = context.AddFrameworkListener([&](const FrameworkEvent& e) { errors.push_back(e); });
  int calls = 0;
  auto bad =
      context.AddServiceListener([](const ServiceEvent&) { throw std::runtime_error("boom"); });
  auto good = context.AddServiceListener([&](const ServiceEvent&) { ++calls; });
  auto reg = context.RegisterService<IA>(std::make_shared<Impl>());
  EXPECT_EQ(calls, 1);
  // An ASSERT, because the lines after it index errors[0]. It comes before Unregister, where `bad`
  // throws once more.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].GetType(), FrameworkEvent::FRAMEWORK_ERROR);
  // The event carries the listener's own exception, so rethrowing it gives back the original type.
  EXPECT_THROW(std::rethrow_exception(errors[0].GetThrowable()), std::runtime_error);
  reg.Unregister();
  context.RemoveListener(std::move(bad));
  context.RemoveListener(std::move(good));
  context.RemoveListener(std::move(fw));
}

TEST_F(Listeners, ListenerRemovedDuringDeliveryIsNotCalledAgain) {
  int secondCalls = 0;
  // Declared before `first` so that its lambda can refer to it, and filled in only after `first`
  // is added, which puts `first` ahead in delivery.
  ListenerToken second;
  auto first = context.AddServiceListener(
      [&](const ServiceEvent&) { context.RemoveListener(std::move(second)); });
  second = context.AddServiceListener([&](const ServiceEvent&) { ++secondCalls; });
  auto reg = context.RegisterService<IA>(std::make_shared<Impl>());
  reg.Unregister();
  // Covers both events: the REGISTERED one, during which `second` was removed before its turn, and
  // the UNREGISTERING one, where `first` runs again and passes on a token it has already given
  // away.
  EXPECT_EQ(secondCalls, 0);
  context.RemoveListener(std::move(first));
  context.RemoveListener(ListenerToken());  // ignored
}

TEST_F(Listeners, BundleEventsInOrderAndListenersDropWithTheirBundle) {
  std::vector<BundleEvent::Type> events;
  auto token = context.AddBundleListener([&](const BundleEvent& e) {
    // Runs for every bundle event, so an event from any other bundle would fail the test too.
    EXPECT_EQ(e.GetBundle().GetSymbolicName(), "listener_test_bundle");
    events.push_back(e.GetType());
  });
  Bundle b = context.InstallBundles(
      "listener-test",
      AnyMap{{Constants::BUNDLE_SYMBOLICNAME, std::string("listener_test_bundle")}})[0];
  b.Start();
  int heard = 0;
  // The token is not kept, as the listener is meant to go with the bundle when it stops. It hears
  // r1 but not r2, hence the count of 1.
  b.GetBundleContext().AddServiceListener([&](const ServiceEvent&) { ++heard; });
  auto r1 = context.RegisterService<IA>(std::make_shared<Impl>());
  b.Stop();
  auto r2 = context.RegisterService<IA>(std::make_shared<Impl>());
  EXPECT_EQ(heard, 1) << "a stopped bundle's listeners are gone";
  b.Uninstall();
  using E = BundleEvent;
  // Install gives INSTALLED; Start gives RESOLVED, STARTING and STARTED; Stop gives STOPPING and
  // STOPPED; Uninstall gives the last two.
  EXPECT_EQ(events,
            (std::vector<E::Type>{E::BUNDLE_INSTALLED, E::BUNDLE_RESOLVED, E::BUNDLE_STARTING,
                                  E::BUNDLE_STARTED, E::BUNDLE_STOPPING, E::BUNDLE_STOPPED,
                                  E::BUNDLE_UNRESOLVED, E::BUNDLE_UNINSTALLED}));
  EXPECT_EQ(b.GetState(), Bundle::STATE_UNINSTALLED);
  // Both services were registered through the fixture's context rather than the bundle's, so they
  // outlive its stop and are still there to unregister.
  r1.Unregister();
  r2.Unregister();
  context.RemoveListener(std::move(token));
}

}  // namespace
}  // namespace cppmicroservices
