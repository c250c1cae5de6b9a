/*
 * Runs the declarative services runtime as a bundle of an in-process framework and checks how it
 * drives the components of prebuilt test bundles. Those components report each step of their life
 * to a shared recorder service as texts such as "Greeter.activate". A test installs and starts a
 * bundle, changes services or bundles around it, then compares the recorded texts with the
 * expected ones, so the recorder must be registered before a test bundle starts. The last tests
 * need no framework: they feed hand-built manifests to the metadata reader and check the values,
 * defaults and faults that come back.
 */
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ComponentMetadata.h"
#include "TestInterfaces.h"
#include "cppmicroservices/Any.h"
#include "cppmicroservices/AnyMap.h"
#include "cppmicroservices/Bundle.h"
#include "cppmicroservices/BundleContext.h"
#include "cppmicroservices/Constants.h"
#include "cppmicroservices/Framework.h"
#include "cppmicroservices/FrameworkEvent.h"
#include "cppmicroservices/ServiceFactory.h"
#include "cppmicroservices/ServiceInterface.h"
#include "qz/testing/Files.h"
#include "qz/testing/RunningFramework.h"

namespace cppmicroservices::scrimpl {
namespace {

using cppmicroservices::Any;
using cppmicroservices::AnyMap;
using cppmicroservices::Bundle;
using cppmicroservices::BundleContext;

// The service the components under test report to. Component callbacks may run on several threads
// while a test reads, so each method takes the mutex; the list holds the events in the order in
// which their calls got it.
class Recorder final : public dstest::IRecorder {
 public:
  void Record(const std::string& event) override {
    std::lock_guard<std::mutex> hold(mutex);
    events.push_back(event);
  }
  // Returns a copy made under the lock, so the caller can go through it while components keep
  // recording.
  std::vector<std::string> Events() const {
    std::lock_guard<std::mutex> hold(mutex);
    return events;
  }
  // Compares whole texts, not prefixes: after "Watcher.activate:hello" was recorded,
  // Count("Watcher.activate") is still 0.
  int Count(const std::string& event) const {
    std::lock_guard<std::mutex> hold(mutex);
    return static_cast<int>(std::count(events.begin(), events.end(), event));
  }
  // Tests call this once their setup is done, so that later comparisons see only what the step
  // under test caused.
  void Clear() {
    std::lock_guard<std::mutex> hold(mutex);
    events.clear();
  }

 private:
  // Mutable so that the const readers Events and Count can lock it too.
  mutable std::mutex mutex;  // guards events
  std::vector<std::string> events;
};

// An ISource that differs from others only by its name. Components put that name into their
// events, as in "Consumer.activate:one", which is how a test tells which service was bound.
class Source final : public dstest::ISource {
 public:
  explicit Source(std::string sourceName) : name(std::move(sourceName)) {}
  std::string Name() const override { return name; }

 private:
  std::string name;
};

// Collects what the runtime reports on std::cerr while it lives.
class StderrCapture {
 public:
  // Swaps the buffer of std::cerr for the whole process and keeps the old one. `buffer` must stay
  // declared before `old`: members are initialised in declaration order, and the initialiser of
  // `old` already uses `buffer`.
  StderrCapture() : old(std::cerr.rdbuf(buffer.rdbuf())) {}
  // The destructor body runs before the members are destroyed, so std::cerr has its own buffer
  // back before the one it was writing to goes away.
  ~StderrCapture() { std::cerr.rdbuf(old); }
  std::string Text() const { return buffer.str(); }

 private:
  std::stringstream buffer;
  std::streambuf* old;
};

// Gives every test a framework of its own, a new recorder with no events and a started runtime.
// Tests install the bundles with components themselves, as many depend on what happens before
// that.
class DeclarativeServices : public ::testing::Test {
 protected:
  // The recorder comes first: components that need an IRecorder can then be activated as soon as
  // their bundle starts, and no event of theirs is lost.
  void SetUp() override {
    recorderRegistration = context.RegisterService<dstest::IRecorder>(recorder);
    runtime = host.install(DS_PATH);
    runtime.Start();
  }

  // The recorded events without those that begin with `prefix`, in their order. "Fetcher" drops
  // "Fetcher.greeter:hello" and "Fetcher.setter:valid" alike.
  std::vector<std::string> EventsExcept(const std::string& prefix) const {
    std::vector<std::string> kept;
    // The loop runs over the copy that Events returns, so the recorder is not locked meanwhile.
    for (auto& event : recorder->Events()) {
      // With start position 0, rfind can match at the beginning only, which makes this a prefix
      // test that doesn't search the rest of the text.
      if (event.rfind(prefix, 0) != 0) {
        kept.push_back(event);
      }
    }
    return kept;
  }

  // Declared first and so destroyed last: the bundle, the registration and the context below are
  // let go while the framework object still exists.
  qz::testing::RunningFramework host{qz::testing::RunningFramework::Publish::No};
  BundleContext context = host.context();
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  cppmicroservices::ServiceRegistration<dstest::IRecorder> recorderRegistration;
  Bundle runtime;
};

TEST_F(DeclarativeServices, ActivatesImmediateComponentsAndInjectsReferences) {
  // In place before the bundle is installed, so that a fault reported while it is installed or
  // started would show up in the final check for an empty text.
  StderrCapture capture;
  Bundle bundle = host.install(DS_TEST_BUNDLE);
  bundle.Start();
  // Fetcher's activation gets the delayed Greeter, which is created right then; Watcher gets it
  // injected afterwards. Counter is delayed and nobody asked for it.
  EXPECT_EQ(recorder->Events(),
            (std::vector<std::string>{"Greeter.activate", "Fetcher.greeter:hello",
                                      "Fetcher.setter:valid", "Watcher.activate:hello"}));
  // An immediate component's "void" interface is an ordinary name; its instance offers the
  // object under void's empty identifier, which the runtime passes on under "void".
  const auto untyped = context.GetServiceReferences("void");
  // A fatal check, because front() on an empty list would be undefined.
  ASSERT_EQ(untyped.size(), 1u);
  const auto offered = context.GetService(untyped.front());
  ASSERT_TRUE(offered);
  EXPECT_TRUE(offered->at("void"));
  EXPECT_EQ(capture.Text(), "");
}

TEST_F(DeclarativeServices, RegistersComponentPropertiesWithTheService) {
  Bundle bundle = host.install(DS_TEST_BUNDLE);
  bundle.Start();
  auto ref = context.GetServiceReference<dstest::IGreeter>();
  ASSERT_TRUE(ref);
  // any_cast throws when the stored type differs, so these lines check the type of a property as
  // well as its value: a JSON number without a fraction has to arrive as int.
  EXPECT_EQ(cppmicroservices::any_cast<std::string>(ref.GetProperty("classifier")), "greeter");
  EXPECT_EQ(cppmicroservices::any_cast<int>(ref.GetProperty("number")), 5);
  // Kept in a local because `embedded` below is a reference into this value; casting a temporary
  // would leave it dangling.
  const Any qz = ref.GetProperty("qz");
  const auto& embedded = cppmicroservices::ref_any_cast<AnyMap>(
      cppmicroservices::ref_any_cast<AnyMap>(qz).at("embeddedConnector"));
  EXPECT_EQ(cppmicroservices::any_cast<std::string>(embedded.at("serviceName")), "test/greet");
  // A ranking from the manifest is the service's ranking.
  EXPECT_EQ(cppmicroservices::any_cast<int>(
                ref.GetProperty(cppmicroservices::Constants::SERVICE_RANKING)),
            3);
  // All three conditions must hold for the one greeter: "qz" is merely present, "number" matches
  // an int property and "classifier" a string.
  EXPECT_EQ(
      context.GetServiceReferences<dstest::IGreeter>("(&(qz=*)(number=5)(classifier=greeter))")
          .size(),
      1u);
  EXPECT_EQ(cppmicroservices::any_cast<std::string>(ref.GetProperty("component.name")),
            "dstest::Greeter");
  // Numbered from 1 on both runtimes.
  EXPECT_GE(cppmicroservices::any_cast<unsigned long>(ref.GetProperty("component.id")), 1u);
  // The component's scope; the framework may give a factory's service its own instead.
  EXPECT_FALSE(ref.GetProperty(cppmicroservices::Constants::SERVICE_SCOPE).Empty());
  auto greeter = context.GetService(ref);
  ASSERT_TRUE(greeter);
  EXPECT_EQ(greeter->Greet(), "hello");
  // A reference kept past its bundle's end still reads what the service had.
  greeter.reset();
  // `ref` is kept across this call on purpose, while the service object has just been released.
  bundle.Uninstall();
  EXPECT_EQ(cppmicroservices::ref_any_cast<AnyMap>(ref.GetProperty("qz")).size(), 1u);
}

// A delayed component is created by the first get. When sixteen first gets come together, one of
// them must create the instance and all must receive it.
TEST_F(DeclarativeServices, SixteenThreadsGetOneDelayedInstance) {
  host.install(DS_TEST_BUNDLE).Start();
  auto ref = context.GetServiceReference<dstest::ICounter>();
  ASSERT_TRUE(ref);
  EXPECT_EQ(recorder->Count("Counter.activate"), 0);

  constexpr int kThreads = 16;
  // A start gate: each thread counts itself in and spins until all sixteen have arrived. Without
  // it the first thread could be done before the last one exists, and the gets would not overlap.
  std::atomic<int> ready{0};
  std::vector<std::shared_ptr<dstest::ICounter>> got(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ++ready;
      while (ready.load() < kThreads) {
        std::this_thread::yield();
      }
      // Each thread writes only its own slot, and the vector has its full size from the start, so
      // no lock is needed.
      got[i] = context.GetService(ref);
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(recorder->Count("Counter.activate"), 1);
  // Rules out the case in which every get returned null, which the comparison below would accept
  // as equal.
  ASSERT_TRUE(got[0]);
  for (const auto& counter : got) {
    // Comparing shared pointers compares addresses, so this asks for the very same object, not an
    // equal one.
    EXPECT_EQ(counter, got[0]);
  }
}

// Reference churn, bundle restarts and service gets from several threads at once. Whatever the
// interleaving, every activation is matched by one deactivation once everything has stopped.
TEST_F(DeclarativeServices, SurvivesConcurrentChurn) {
  Bundle bundle = host.install(DS_TEST_BUNDLE);
  bundle.Start();
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  // Each round offers a source and takes it back at once, so Consumer is activated and deactivated
  // while its bundle may be stopping or starting on the other thread.
  threads.emplace_back([&] {
    for (int i = 0; i < 100; ++i) {
      auto reg = context.RegisterService<dstest::ISource>(std::make_shared<Source>("churn"));
      reg.Unregister();
    }
  });
  threads.emplace_back([&] {
    // Fifteen restarts and the Start above make the 16 activations of Watcher expected at the end;
    // change the count here and there together.
    for (int i = 0; i < 15; ++i) {
      bundle.Stop();
      bundle.Start();
    }
  });
  // These readers have no round count of their own. They run until `done` is set, so that gets
  // keep overlapping both kinds of churn.
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      while (!done.load()) {
        // A reference listed a moment ago may be unregistered by now: GetService refuses it
        // then with std::invalid_argument, as on the real framework.
        try {
          for (auto& ref : context.GetServiceReferences<dstest::IGreeter>()) {
            // A reference may still be listed while its service can no longer be got, so a null
            // result is passed over rather than counted as a failure.
            if (auto greeter = context.GetService(ref)) {
              EXPECT_EQ(greeter->Greet(), "hello");
            }
          }
          if (auto ref = context.GetServiceReference<dstest::ICounter>()) {
            context.GetService(ref);
          }
        } catch (const std::invalid_argument&) {
        }
      }
    });
  }
  // The two threads with a fixed number of rounds are joined first, and only then are the readers
  // told to end. Joining a reader before `done` is set would wait forever.
  threads[0].join();
  threads[1].join();
  done = true;
  for (std::size_t i = 2; i < threads.size(); ++i) {
    threads[i].join();
  }
  // The restart thread leaves the bundle started. This last stop ends what is still active;
  // without it the activations would outnumber the deactivations.
  bundle.Stop();
  EXPECT_EQ(recorder->Count("Watcher.activate:hello"), 16);  // every start activates it
  EXPECT_EQ(recorder->Count("Watcher.activate:hello"), recorder->Count("Watcher.deactivate"));
  // How often Consumer met a source depends on the interleaving, so only the balance is checked
  // and no fixed number.
  EXPECT_EQ(recorder->Count("Consumer.activate:churn"),
            recorder->Count("Consumer.deactivate:churn"));
  EXPECT_EQ(recorder->Count("Greeter.activate"), recorder->Count("Greeter.destroy"));
  EXPECT_FALSE(context.GetServiceReference<dstest::IGreeter>());
}

// Follows one static reference through a surplus service, the loss of the bound one with a
// replacement at hand, and the loss of the last one.
TEST_F(DeclarativeServices, StaticReferenceLeavesAndReturns) {
  host.install(DS_TEST_BUNDLE).Start();
  recorder->Clear();
  auto one = context.RegisterService<dstest::ISource>(std::make_shared<Source>("one"));
  auto two = context.RegisterService<dstest::ISource>(std::make_shared<Source>("two"));
  // Reluctant: the second source changes nothing.
  EXPECT_EQ(EventsExcept("Fetcher"), (std::vector<std::string>{"Consumer.activate:one"}));
  // A static reference can't change on a live instance: Consumer ends with "one", and a new
  // activation takes "two", which was waiting.
  one.Unregister();
  EXPECT_EQ(EventsExcept("Fetcher"),
            (std::vector<std::string>{"Consumer.activate:one", "Consumer.deactivate:one",
                                      "Consumer.activate:two"}));
  // No source is left, so Consumer only ends here; it is activated again when "three" arrives.
  two.Unregister();
  auto three = context.RegisterService<dstest::ISource>(std::make_shared<Source>("three"));
  EXPECT_EQ(EventsExcept("Fetcher"),
            (std::vector<std::string>{"Consumer.activate:one", "Consumer.deactivate:one",
                                      "Consumer.activate:two", "Consumer.deactivate:two",
                                      "Consumer.activate:three"}));
}

// Sources come, go and change their properties from four threads at once, following a seeded
// random script (QZ_DS_SEED=<seed> replays a script; the interleaving is the machine's). Whatever
// the interleaving, no service is bound twice or unbound unbound, and once everything has
// settled each dynamic component holds what its rule says of the sources then registered: the
// multiple one all, the greedy one the best, the mandatory reluctant one one of them.
TEST_F(DeclarativeServices, DynamicReferencesMatchTheirModelAfterConcurrentChurn) {
  const char* replay = std::getenv("QZ_DS_SEED");
  // Without QZ_DS_SEED each run draws a new script. The seed is printed and also attached to every
  // failure, so that the script of a failed run can be repeated.
  const unsigned long seed = replay ? std::stoul(replay) : std::random_device()();
  std::cout << "seed " << seed << " (replay with QZ_DS_SEED=" << seed << ")" << std::endl;
  SCOPED_TRACE("seed " + std::to_string(seed));
  Bundle bundle = host.install(DS_TEST_DYNAMIC);
  bundle.Start();
  constexpr int kThreads = 4;
  constexpr int kSteps = 300;
  std::mutex leftMutex;  // guards left
  std::vector<cppmicroservices::ServiceRegistration<dstest::ISource>> left;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Every thread has its own generator, so its script doesn't depend on what the others draw.
      // Seed 7 gives the four threads 7, 8, 9 and 10.
      std::mt19937 random(static_cast<std::mt19937::result_type>(seed + t));
      std::vector<cppmicroservices::ServiceRegistration<dstest::ISource>> live;
      // About one source in four is "other", which the components' filter leaves out, and rankings
      // run from 0 to 2, so ties are frequent. Braced initialisers are evaluated left to right, so
      // a seed always yields the same pairs.
      auto properties = [&random] {
        return cppmicroservices::ServiceProperties{
            {"kind", std::string(random() % 4 == 0 ? "other" : "tracked")},
            {cppmicroservices::Constants::SERVICE_RANKING, static_cast<int>(random() % 3)}};
      };
      for (int step = 0; step < kSteps; ++step) {
        // 0 registers a source, 1 unregisters one and 2 changes the properties of one. With
        // nothing registered it has to be 0, as the other two take a remainder by live.size().
        const auto op = random() % 3;
        if (op == 0 || live.empty()) {
          // Thread and step make the name unique, as in "t2-17", so an event names exactly one
          // source.
          const std::string name = "t" + std::to_string(t) + "-" + std::to_string(step);
          live.push_back(context.RegisterService<dstest::ISource>(std::make_shared<Source>(name),
                                                                  properties()));
        } else if (op == 1) {
          const auto at = random() % live.size();
          live[at].Unregister();
          live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
        } else {
          // May move the source into or out of the filter, or change which one is best, without
          // the service ever being unregistered.
          live[random() % live.size()].SetProperties(properties());
        }
      }
      std::lock_guard<std::mutex> hold(leftMutex);
      // Hands over the registrations that are still live, so that the main thread can compare
      // against them and unregister them at the end. It touches `left` without the lock only after
      // the joins.
      left.insert(left.end(), live.begin(), live.end());
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  // What each component holds, replayed from its calls, which the runtime makes one at a time.
  auto held = [this] {
    // The replay starts from the first recorded event each time, so this test must not clear the
    // recorder between two calls.
    std::map<std::string, std::multiset<std::string>> holding;
    for (const auto& event : recorder->Events()) {
      // Events read "<component>.<what>:<source>". For "Tracker.bind:t0-5" the dot is at 7 and the
      // colon at 12, so the parts are "Tracker", the 12 - 7 - 1 = 4 letters "bind", and "t0-5".
      const auto dot = event.find('.');
      const auto colon = event.find(':');
      // Events without a source, such as "Needy.activate", say nothing about what is held.
      if (colon == std::string::npos) {
        continue;
      }
      const std::string component = event.substr(0, dot);
      const std::string what = event.substr(dot + 1, colon - dot - 1);
      const std::string source = event.substr(colon + 1);
      if (source == "null") {
        continue;  // the activation's bind of an optional reference that has none
      }
      auto& mine = holding[component];
      if (what == "bind") {
        // A non-fatal check: the replay goes on after a violation, so one run reports every double
        // bind and stray unbind.
        EXPECT_EQ(mine.count(source), 0u) << component << " bound " << source << " twice";
        mine.insert(source);
      } else if (what == "unbind") {
        EXPECT_EQ(mine.count(source), 1u) << component << " unbound " << source << " unbound";
        mine.erase(source);
      }
    }
    return holding;
  };
  auto registered = context.GetServiceReferences<dstest::ISource>("(kind=tracked)");
  std::multiset<std::string> all;
  for (const auto& ref : registered) {
    // Names are unique among the scripted sources, so comparing the names compares the services
    // themselves.
    all.insert(context.GetService(ref)->Name());
  }
  auto holding = held();
  EXPECT_EQ(holding["Tracker"], all);
  std::multiset<std::string> best;
  // max_element returns the end of an empty range, which must not be dereferenced; `best` then
  // stays empty, just as the greedy component should hold nothing.
  if (!registered.empty()) {
    // References are ordered by ranking and, on a tie, the service registered earlier counts as
    // the greater. With rankings 2, 2 and 1 the older of the first two is the best.
    best.insert(
        context.GetService(*std::max_element(registered.begin(), registered.end()))->Name());
  }
  EXPECT_EQ(holding["Best"], best);
  // A reluctant reference keeps what it has, so which source Needy holds depends on the
  // interleaving. Only the number is fixed here, and the loop below checks that the one held is
  // still registered.
  EXPECT_EQ(holding["Needy"].size(), registered.empty() ? 0u : 1u);
  for (const auto& name : holding["Needy"]) {
    EXPECT_EQ(all.count(name), 1u) << "Needy holds " << name << ", which is not registered";
  }
  // A clear winner takes the greedy reference, and with every source gone nothing is held.
  left.push_back(context.RegisterService<dstest::ISource>(
      std::make_shared<Source>("winner"),
      cppmicroservices::ServiceProperties{{"kind", std::string("tracked")},
                                          {cppmicroservices::Constants::SERVICE_RANKING, 100}}));
  // Scripted rankings end at 2, so 100 beats them all. No wait is needed, as the rebind happens
  // before the registration returns.
  EXPECT_EQ(held()["Best"], std::multiset<std::string>{"winner"});
  for (auto& registration : left) {
    registration.Unregister();
  }
  holding = held();
  EXPECT_TRUE(holding["Tracker"].empty());
  EXPECT_TRUE(holding["Best"].empty());
  EXPECT_TRUE(holding["Needy"].empty());
  // Needy's reference is mandatory, so it ends whenever the last tracked source goes, and with
  // none left every activation must have had its end.
  EXPECT_EQ(recorder->Count("Needy.activate"), recorder->Count("Needy.deactivate"));
}

// A source whose factory has nothing to give at first.
class ShySourceFactory final : public cppmicroservices::ServiceFactory {
 public:
  cppmicroservices::InterfaceMapConstPtr GetService(
      const Bundle&, const cppmicroservices::ServiceRegistrationBase&) override {
    // fetch_sub returns the value before the subtraction: the first call sees 1 and gives null,
    // the second sees 0 and gives a source. Later calls see negative numbers and give one too.
    if (refusals.fetch_sub(1) > 0) {
      return nullptr;
    }
    return cppmicroservices::MakeInterfaceMap<dstest::ISource>(std::make_shared<Source>("shy"));
  }
  // Nothing to release: the factory keeps no hold on the sources it hands out.
  void UngetService(const Bundle&, const cppmicroservices::ServiceRegistrationBase&,
                    const cppmicroservices::InterfaceMapConstPtr&) override {}
  // How many more gets are refused; atomic, so that gets from different threads would each count
  // once.
  std::atomic<int> refusals{1};
};

// A bound service that cannot be got is the service's fault, not the component's: the component
// waits for the next change instead of being switched off (or retrying in a loop).
TEST_F(DeclarativeServices, UnavailableBoundServiceIsRetriedAfterTheNextChange) {
  host.install(DS_TEST_BUNDLE).Start();
  recorder->Clear();
  auto factory = std::make_shared<ShySourceFactory>();
  auto shy = context.RegisterService<dstest::ISource>(cppmicroservices::ToFactory(factory));
  // The get during activation gave null, so Consumer must not have been activated.
  EXPECT_TRUE(EventsExcept("Fetcher").empty());
  // Serves only as the change that triggers the retry. Both services have the default ranking, so
  // the older "shy" is still preferred, and its factory now delivers.
  auto other = context.RegisterService<dstest::ISource>(std::make_shared<Source>("other"));
  EXPECT_EQ(EventsExcept("Fetcher"), (std::vector<std::string>{"Consumer.activate:shy"}));
}

TEST_F(DeclarativeServices, LosingTheRecorderEndsEveryComponentAndItsReturnRestartsThem) {
  host.install(DS_TEST_BUNDLE).Start();
  // Consumer needs a source to be active; without one there would be nothing of it to end or to
  // restart.
  auto source = context.RegisterService<dstest::ISource>(std::make_shared<Source>("s"));
  recorder->Clear();
  // Only the registration goes. The fixture still owns the Recorder object, so what the components
  // report while they end is still collected.
  recorderRegistration.Unregister();
  const auto ended = recorder->Events();
  EXPECT_EQ(std::count(ended.begin(), ended.end(), "Watcher.deactivate"), 1);
  EXPECT_EQ(std::count(ended.begin(), ended.end(), "Consumer.deactivate:s"), 1);
  EXPECT_EQ(std::count(ended.begin(), ended.end(), "Greeter.destroy"), 1);
  EXPECT_FALSE(context.GetServiceReference<dstest::IGreeter>());
  recorder->Clear();
  // The same object under a new registration, so the events of the restarted components go to the
  // list that was just cleared.
  recorderRegistration = context.RegisterService<dstest::IRecorder>(recorder);
  EXPECT_EQ(recorder->Count("Watcher.activate:hello"), 1);
  EXPECT_EQ(recorder->Count("Consumer.activate:s"), 1);
}

// Counts single events only; the order in which the components end is checked by the next test.
TEST_F(DeclarativeServices, BundleStopEndsItsComponentsAndRestartBringsThemBack) {
  Bundle bundle = host.install(DS_TEST_BUNDLE);
  bundle.Start();
  recorder->Clear();
  bundle.Stop();
  EXPECT_EQ(recorder->Count("Watcher.deactivate"), 1);
  EXPECT_EQ(recorder->Count("Greeter.destroy"), 1);
  EXPECT_FALSE(context.GetServiceReference<dstest::IGreeter>());
  recorder->Clear();
  // The same Bundle object is started a second time: the components must be built anew from it,
  // without another install.
  bundle.Start();
  EXPECT_EQ(recorder->Count("Watcher.activate:hello"), 1);
  EXPECT_EQ(recorder->Count("Fetcher.setter:valid"), 1);
}

// Components end in manifest order: Greeter first, whose leaving service ends Watcher before
// Greeter's object goes, then Consumer. Reverse order would end Consumer first.
TEST_F(DeclarativeServices, BundleStopEndsComponentsInManifestOrder) {
  Bundle bundle = host.install(DS_TEST_BUNDLE);
  bundle.Start();
  // Activates Consumer, which would otherwise be missing from the sequence compared below.
  auto source = context.RegisterService<dstest::ISource>(std::make_shared<Source>("s"));
  recorder->Clear();
  bundle.Stop();
  EXPECT_EQ(recorder->Events(), (std::vector<std::string>{"Watcher.deactivate", "Greeter.destroy",
                                                          "Consumer.deactivate:s"}));
}

TEST_F(DeclarativeServices, RuntimeStartedLaterTakesOnActiveBundles) {
  // Stopped before the bundle is installed, so the runtime can't learn of its start from an event
  // and has to look for active bundles when it starts itself.
  runtime.Stop();
  Bundle bundle = host.install(DS_TEST_BUNDLE);
  bundle.Start();
  // An active bundle alone runs no component; only the runtime does that.
  EXPECT_TRUE(recorder->Events().empty());
  runtime.Start();
  EXPECT_EQ(recorder->Count("Watcher.activate:hello"), 1);
  // The bundle stays active here, so it is the runtime's own stop that must end the components and
  // withdraw their services.
  runtime.Stop();
  EXPECT_EQ(recorder->Count("Watcher.deactivate"), 1);
  EXPECT_FALSE(context.GetServiceReference<dstest::IGreeter>());
}

TEST_F(DeclarativeServices, ReportsFaultyComponentsAndRunsTheOthers) {
  StderrCapture capture;
  Bundle bundle = host.install(DS_TEST_FAULTY);
  bundle.Start();
  // Taken before the bundle is stopped, so the text covers installing and starting only.
  const std::string report = capture.Text();
  const std::string prefix = "DeclarativeServices: bundle ds_test_faulty, component ";
  const std::string noEntry =
      "Unable to find entry-point functions in bundle " + std::string(DS_TEST_FAULTY);
  // Matched as parts of the report, so an entry may leave off where the wording depends on the
  // platform, as after "Error: ". A component whose class can't be read goes by its index, here
  // "#4".
  const std::vector<std::string> expected = {
      prefix + "faulty::Missing: " + noEntry + ". Error: ",
      prefix + "faulty::HalfPair: " + noEntry + ". Error: ",
      prefix +
          "faulty::ThrowingCtor: creating the implementation object failed: constructor refuses",
      prefix + "faulty::ThrowingActivate: Activate failed: activation refuses",
      prefix + "#4: \"implementation-class\" must be a string",
      prefix + "faulty::NotImmediate: a component without a service must be immediate",
      prefix + "faulty::BadCardinality: reference \"Recorder\": unknown cardinality \"2..3\"",
      prefix + "faulty::BadTarget: reference \"Recorder\": bad target filter",
      // The runtime's own component.name beside a case variant of it: refused as the framework
      // refuses such properties.
      prefix +
          "faulty::CaseClash: registering its service failed: Properties contain case "
          "variants of the key: ",
  };
  for (const auto& line : expected) {
    EXPECT_NE(report.find(line), std::string::npos) << line << "\nin:\n" << report;
  }
  // A greedy reference to the component's own interface never binds its own service (else each
  // registration would end the configuration it belongs to, and register again).
  const auto self = context.GetServiceReferences("faulty::ISelf");
  // Fatal, since self[0] is read next. Exactly one reference also shows that no second
  // registration was left behind.
  ASSERT_EQ(self.size(), 1u);
  EXPECT_EQ(cppmicroservices::any_cast<std::string>(self[0].GetProperty("component.name")),
            "faulty::SelfBound");
  // A failed activation destroys its object without deactivating it.
  EXPECT_EQ(recorder->Events(),
            (std::vector<std::string>{"ThrowingActivate.destroy", "Good.activate"}));
  // Good must still be running after the faults of its neighbours, and end in the normal way.
  bundle.Stop();
  EXPECT_EQ(recorder->Count("Good.deactivate"), 1);
}

// A target filter nested 30,000 deep once overflowed the stack while the manifest was read.
TEST_F(DeclarativeServices, RefusesATooDeepTargetFilterAndRunsTheRest) {
  // Installed first, so that it catches what is reported both while the manifest is read and while
  // the bundle starts.
  StderrCapture capture;
  Bundle deep = host.install(DS_TEST_DEEPFILTER);
  deep.Start();
  Bundle good = host.install(DS_TEST_BUNDLE);
  good.Start();
  const std::string report = capture.Text();
  const std::string line =
      "DeclarativeServices: bundle ds_test_deepfilter, component faulty::DeepTarget: reference "
      "\"Recorder\": bad target filter: Filter nested too deeply (more than 256 levels): (&(&";
  // A failure prints only the first 2000 characters, in case the whole filter did end up in the
  // report.
  EXPECT_NE(report.find(line), std::string::npos) << report.substr(0, 2000);
  // With 30,000 levels of at least two characters each the filter has 60,000 or more, so repeating
  // it whole would break this limit.
  EXPECT_LT(report.size(), 2000u) << "the filter text is not repeated whole";
  // A refused component doesn't keep its bundle from starting, nor the bundle's other component,
  // Good, from running.
  EXPECT_EQ(deep.GetState(), Bundle::STATE_ACTIVE);
  EXPECT_EQ(recorder->Count("Good.activate"), 1);
  EXPECT_EQ(recorder->Count("Watcher.activate:hello"), 1);
  EXPECT_TRUE(context.GetServiceReference<dstest::IGreeter>());
  deep.Stop();
  EXPECT_EQ(recorder->Count("Good.deactivate"), 1);
}

// Writes `bytes` to a temporary file and returns its path. The prefix keeps the names apart from
// those of other tests.
std::string WriteTemp(const std::string& name, const std::string& bytes) {
  return qz::testing::writeTempFile("ds_install_" + name, bytes);
}

TEST_F(DeclarativeServices, InstallRefusesBadLibrariesAndInstallsNothing) {
  // Gives the duplicate-name case below something to collide with, and must come before the
  // bundles are counted.
  host.install(DS_TEST_BUNDLE);
  const std::string library = qz::testing::readFile(DS_TEST_BUNDLE);
  // The central directory entry's CRC of the manifest, 16 bytes into "PK\1\2".
  std::string badCrc = library;
  // The explicit length 4 takes in exactly the signature that opens a central directory entry; the
  // first one found is the one altered.
  const auto central = badCrc.find(std::string("PK\x01\x02", 4));
  ASSERT_NE(central, std::string::npos);
  // Flipping every bit changes the byte whatever it was, for example 0x3C to 0xC3, so the stored
  // checksum can't match while the manifest's own bytes stay as they were.
  badCrc[central + 16] = static_cast<char>(badCrc[central + 16] ^ 0xFF);

  struct Case {
    const char* name;
    std::string path;
    std::vector<std::string> fault;  // texts the error must contain besides the path
  };
  const Case cases[] = {
      {"not a shared library",
       WriteTemp("text.so", "plain text\n"),
       {"Could not init zip archive"}},
      {"library without archive", DS_NO_ARCHIVE_LIBRARY, {"Could not init zip archive"}},
      // Refused by either framework, in words of its own: the real one finds no archive, the
      // subset a library the loader could not map whole.
      {"truncated library", WriteTemp("truncated.so", library.substr(0, library.size() / 2)), {}},
      {"corrupt archive",
       WriteTemp("badcrc.so", badCrc),
       {"Parsing of manifest.json for bundle ds_test_bundle", "failed"}},
      {"manifest not JSON",
       DS_TEST_NOTJSON,
       {"Parsing of manifest.json for bundle ds_test_notjson", "failed"}},
      {"no symbolic name", DS_TEST_NONAME, {"bundle.symbolic_name is not defined"}},
      {"duplicate symbolic name", DS_TEST_DUPLICATE, {"ds_test_bundle"}},
  };
  // Already includes the bundle installed above, so each case has to leave the number exactly as
  // it is.
  const auto before = context.GetBundles().size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // If this doesn't throw, the next line records a failure and the loop goes on to the
      // remaining cases.
      context.InstallBundles(c.path);
      ADD_FAILURE() << "installed";
    } catch (const std::exception& e) {
      const std::string what = e.what();
      // Whatever the fault, the message has to name the library, so that a user who installs many
      // can tell which one was refused.
      EXPECT_NE(what.find(c.path), std::string::npos) << what;
      for (const auto& text : c.fault) {
        EXPECT_NE(what.find(text), std::string::npos) << what;
      }
    }
    // Checked after every case, so that a bundle left behind is blamed on the library that caused
    // it.
    EXPECT_EQ(context.GetBundles().size(), before);
  }
}

TEST(ComponentMetadata, DefaultsAndNames) {
  // The smallest valid component: the name falls back to the class, and without a service it is
  // immediate.
  AnyMap component{{"implementation-class", std::string("a::b::C")}};
  // Declares a service but not "immediate", which makes it delayed by default. In "0..n" the lower
  // bound 0 makes the reference optional and the upper bound n makes it multiple.
  AnyMap delayed{{"implementation-class", std::string("D")},
                 {"name", std::string("ns::Named")},
                 {"service", AnyMap{{"interfaces", std::vector<Any>{std::string("I")}}}},
                 {"references", std::vector<Any>{AnyMap{{"name", std::string("r")},
                                                        {"interface", std::string("R")},
                                                        {"cardinality", std::string("0..n")}}}}};
  AnyMap scr{{"version", 1}, {"components", std::vector<Any>{component, delayed}}};
  AnyMap headers{{"scr", scr}};
  std::vector<cppmicroservices::scrimpl::ComponentFault> faults;
  auto components = cppmicroservices::scrimpl::ReadComponents(headers, faults);
  ASSERT_TRUE(faults.empty());
  ASSERT_EQ(components.size(), 2u);
  EXPECT_EQ(components[0].name.str(), "a::b::C");
  // Each "::" becomes a single "_", so "a::b::C" gives "a_b_C".
  EXPECT_EQ(components[0].SymbolSuffix(), "a_b_C");
  EXPECT_TRUE(components[0].immediate);
  EXPECT_EQ(components[1].SymbolSuffix(), "ns_Named");
  EXPECT_FALSE(components[1].immediate);
  ASSERT_EQ(components[1].references.size(), 1u);
  EXPECT_TRUE(components[1].references[0].optional);
  EXPECT_TRUE(components[1].references[0].multiple);
}

// The texts of a component are read where the manifest holds them: they must stay valid, and
// keep their values, after the caller's headers are gone and the metadata has been copied.
TEST(ComponentMetadata, TextsOutliveTheHeadersTheyWereReadFrom) {
  std::vector<cppmicroservices::scrimpl::ComponentMetadata> components;
  {
    // Texts such as the class name are too long for the buffer inside a std::string of the common
    // libraries. They live on the heap, where a stale pointer is less likely to read the right
    // value by luck.
    AnyMap component{
        {"implementation-class", std::string("long::name::space::Implementation")},
        {"service", AnyMap{{"interfaces", std::vector<Any>{std::string("long::name::I")}}}},
        {"references",
         std::vector<Any>{AnyMap{{"name", std::string("a reference with a long name")},
                                 {"interface", std::string("long::name::space::Referenced")},
                                 {"target", std::string("(kind=a long target value)")}}}}};
    AnyMap headers{{"scr", AnyMap{{"version", 1}, {"components", std::vector<Any>{component}}}}};
    std::vector<cppmicroservices::scrimpl::ComponentFault> faults;
    const auto read = cppmicroservices::scrimpl::ReadComponents(headers, faults);
    ASSERT_TRUE(faults.empty());
    // Copying the metadata copies pointers to the texts together with the shared pointer to the
    // manifest. That shared pointer alone keeps the texts alive once the block ends.
    components = read;  // a copy; `read` and `headers` end here
  }
  ASSERT_EQ(components.size(), 1u);
  const auto& md = components[0];
  EXPECT_EQ(md.name.str(), "long::name::space::Implementation");
  // The name wasn't given, so it and the class show the same text.
  EXPECT_EQ(md.implementationClass.str(), "long::name::space::Implementation");
  ASSERT_EQ(md.interfaces.size(), 1u);
  EXPECT_EQ(md.interfaces[0].str(), "long::name::I");
  EXPECT_EQ(md.scope, "singleton");
  ASSERT_EQ(md.references.size(), 1u);
  EXPECT_EQ(md.references[0].name.str(), "a reference with a long name");
  EXPECT_EQ(md.references[0].interfaceName.str(), "long::name::space::Referenced");
  EXPECT_EQ(md.references[0].target.str(), "(kind=a long target value)");
}

// A fault in the header itself leaves no component to blame: the result is empty, and there is one
// fault for the whole.
TEST(ComponentMetadata, RefusesMalformedScrHeaders) {
  struct Case {
    const char* name;
    // An Any rather than an AnyMap, so that a case can put something other than an object there.
    Any scr;
    const char* reason;
  };
  const Case cases[] = {
      {"not an object", Any(std::string("x")), "\"scr\" must be an object"},
      {"no version", Any(AnyMap{{"components", std::vector<Any>{}}}),
       "\"scr\" needs \"version\": 1"},
      {"version 2", Any(AnyMap{{"version", 2}, {"components", std::vector<Any>{}}}),
       "\"scr\" needs \"version\": 1"},
      {"no components", Any(AnyMap{{"version", 1}}), "\"scr\" needs a \"components\" array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<cppmicroservices::scrimpl::ComponentFault> faults;
    AnyMap headers{{"scr", c.scr}};
    EXPECT_TRUE(cppmicroservices::scrimpl::ReadComponents(headers, faults).empty());
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].reason, c.reason);
  }
}

// A checker reports every fault of a component; the runtime refuses the component for the first,
// in the words it always used.
TEST(ComponentMetadata, ReadComponentListsEveryFaultInOrder) {
  using Kind = cppmicroservices::scrimpl::ComponentIssue::Kind;
  using List = std::vector<Any>;
  // One component with the kinds of all its faults in the order they must be reported, and the
  // reason of the first. A null `firstReason` marks a component without faults.
  struct Case {
    const char* name;
    AnyMap component;
    std::vector<Kind> kinds;
    const char* firstReason;
  };
  // 300 parentheses deep, more than the 256 passed to ReadComponent below, so this target must
  // count as too deep and not merely as badly written.
  const std::string deep = std::string(300, '(') + "x=1" + std::string(300, ')');
  // The first case gives 11 faults: the class, the empty name, the reference that is only a text,
  // four in the first "r" (cardinality, policy, policy option, unclosed target), the second "r" as
  // a duplicate, then a missing name, a missing interface and the deep target. In the second case
  // "service" gives three: the empty interface, the number 5 and the scope "odd".
  const Case cases[] = {
      {"component and references",
       AnyMap{
           {"implementation-class", 7},
           {"name", std::string()},
           {"references", List{std::string("r"),
                               AnyMap{{"name", std::string("r")},
                                      {"interface", std::string("I")},
                                      {"cardinality", std::string("2..3")},
                                      {"policy", std::string("eager")},
                                      {"policy-option", 1},
                                      {"target", std::string("(x")}},
                               AnyMap{{"name", std::string("r")}, {"interface", std::string("J")}},
                               AnyMap{{"target", deep}}}}},
       {Kind::kImplementationClass, Kind::kName, Kind::kReferenceNotObject, Kind::kCardinality,
        Kind::kPolicy, Kind::kPolicyOption, Kind::kTargetBad, Kind::kDuplicateReference,
        Kind::kReferenceName, Kind::kReferenceInterface, Kind::kTargetTooDeep},
       "\"implementation-class\" must be a string"},
      {"service and flags",
       AnyMap{{"implementation-class", std::string("C")},
              {"enabled", 1},
              {"service", AnyMap{{"interfaces", List{std::string(), 5, std::string("I")}},
                                 {"scope", std::string("odd")}}},
              {"immediate", std::string("yes")},
              {"properties", List{}}},
       {Kind::kEnabled, Kind::kService, Kind::kService, Kind::kService, Kind::kImmediate,
        Kind::kProperties},
       "\"enabled\" must be a boolean"},
      {"not immediate without a service",
       AnyMap{{"implementation-class", std::string("C")}, {"immediate", false}},
       {Kind::kImmediateWithoutService},
       "a component without a service must be immediate"},
      {"well formed", AnyMap{{"implementation-class", std::string("C")}}, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<cppmicroservices::scrimpl::ComponentIssue> issues;
    // Goes on after a fault and collects them all, where ReadComponents further down gives one
    // fault for the same component.
    const auto md = cppmicroservices::scrimpl::ReadComponent(c.component, nullptr, issues, 256);
    std::vector<Kind> kinds;
    for (const auto& issue : issues) {
      kinds.push_back(issue.kind);
    }
    EXPECT_EQ(kinds, c.kinds);
    if (c.firstReason != nullptr) {
      // Fatal, as front() on an empty vector would be undefined.
      ASSERT_FALSE(issues.empty());
      EXPECT_EQ(issues.front().reason, c.firstReason);
      // Wraps the same component in a full manifest and reads it as the runtime does: it must be
      // left out, with the first reason and no other.
      AnyMap headers{{"scr", AnyMap{{"version", 1}, {"components", List{c.component}}}}};
      std::vector<cppmicroservices::scrimpl::ComponentFault> faults;
      EXPECT_TRUE(cppmicroservices::scrimpl::ReadComponents(headers, faults).empty());
      ASSERT_EQ(faults.size(), 1u);
      EXPECT_EQ(faults[0].reason, c.firstReason);
    }
  }
}

// What was readable stays read: the checker words what it finds there.
TEST(ComponentMetadata, ReadComponentKeepsWhatItCouldRead) {
  std::vector<cppmicroservices::scrimpl::ComponentIssue> issues;
  // Mixes readable and unreadable parts. The four faults are the name 3, the interface 5, the
  // reference "x" and the target 2; a false "immediate" is allowed here because a service is
  // declared.
  const AnyMap component{
      {"implementation-class", std::string("a::C")},
      {"name", 3},
      {"service", AnyMap{{"interfaces", std::vector<Any>{5, std::string("I")}}}},
      {"immediate", false},
      {"references", std::vector<Any>{std::string("x"), AnyMap{{"name", std::string("r")},
                                                               {"interface", std::string("R")},
                                                               {"target", 2}}}}};
  const auto md = cppmicroservices::scrimpl::ReadComponent(component, nullptr, issues);
  // The number 3 is no usable name, so the class stands in for it, and the symbol suffix follows
  // from that.
  EXPECT_EQ(md.name.str(), "a::C");
  EXPECT_EQ(md.SymbolSuffix(), "a_C");
  // The unreadable interface is dropped without leaving a gap, so "I" comes first.
  ASSERT_EQ(md.interfaces.size(), 1u);
  EXPECT_EQ(md.interfaces[0].str(), "I");
  EXPECT_FALSE(md.immediate);
  // Unlike an interface, an unreadable reference keeps its place: "x" takes index 0, so "r" is
  // found at 1, as in the manifest.
  ASSERT_EQ(md.references.size(), 2u);
  EXPECT_EQ(md.references[1].name.str(), "r");
  EXPECT_EQ(md.references[1].interfaceName.str(), "R");
  using Kind = cppmicroservices::scrimpl::ComponentIssue::Kind;
  // Fatal, because the issues are read by index below.
  ASSERT_EQ(issues.size(), 4u);
  EXPECT_EQ(issues[0].kind, Kind::kName);
  EXPECT_EQ(issues[1].kind, Kind::kService);
  EXPECT_EQ(issues[2].kind, Kind::kReferenceNotObject);
  // Indexes count from 0 in the manifest's "references" array and match the places in
  // md.references, so a checker can go from an issue to its reference.
  EXPECT_EQ(issues[2].reference, 0u);
  EXPECT_EQ(issues[3].kind, Kind::kTargetNotText);
  EXPECT_EQ(issues[3].reference, 1u);
}

}  // namespace
}  // namespace cppmicroservices::scrimpl
