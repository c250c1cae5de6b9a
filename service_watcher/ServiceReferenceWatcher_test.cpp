// The watcher against a real framework published through the host accessor.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/Constants.h>
#include <cppmicroservices/Framework.h>
#include <cppmicroservices/FrameworkEvent.h>
#include <cppmicroservices/FrameworkFactory.h>
#include <cppmicroservices/ServiceInterface.h>
#include <cppmicroservices/ServiceRegistration.h>
#include <gtest/gtest.h>

#include <connector/us_common/ServiceReferenceWatcher.h>
#include <foundation/cppmicroservices/Framework.h>

namespace connector::us_common {
namespace {
// Registered under the identifier it declares, not under its type's name.
class Declared {
 public:
  virtual ~Declared() = default;
};
class DeclaredImpl final : public Declared {};
}  // namespace
}  // namespace connector::us_common

// The macro specializes a template of the framework, so it has to stand at global scope and before
// the first use of the identifier; that is why the namespaces close and reopen around it.
CPPMICROSERVICES_DECLARE_SERVICE_INTERFACE(connector::us_common::Declared, "org.example.Declared")

namespace connector::us_common {
namespace {

class Watched {
 public:
  virtual ~Watched() = default;
};
class Other {
 public:
  virtual ~Other() = default;
};
// Implements both interfaces, so a test can register it under Other alone and show that the
// registered interface counts, not the object's type.
class WatchedImpl final : public Watched, public Other {};

namespace {
// Its identifier, "(anonymous namespace)::...", holds characters that a filter must escape.
class Hidden {
 public:
  virtual ~Hidden() = default;
};
class HiddenImpl final : public Hidden {};
}  // namespace

using Reference = cppmicroservices::ServiceReference<Watched>;
using Watcher = connector::us_common::ServiceReferenceWatcher<Watched>;
using WatcherImpl = connector::us_common::ServiceReferenceWatcherImpl<Watched>;

// One callback call. The thread takes part in the comparison, so an expected report also states
// where the callback ran.
struct Report {
  char kind;  // '+' added, '-' removed
  long id;
  std::thread::id thread;
  bool operator==(const Report& o) const {
    return kind == o.kind && id == o.id && thread == o.thread;
  }
};

// The thread is not printed: two reports that differ only in it look alike in a failure message,
// for example both as +7.
std::ostream& operator<<(std::ostream& out, const Report& r) {
  return out << r.kind << r.id;
}

// any_cast<long> throws unless the property holds exactly a long, which is the type the framework
// uses for service ids.
long idOf(const cppmicroservices::ServiceReferenceBase& reference) {
  return cppmicroservices::any_cast<long>(
      reference.GetProperty(cppmicroservices::Constants::SERVICE_ID));
}

// Callbacks may run on any thread, so the reports are guarded.
class Recorder {
 public:
  // The callback keeps a plain pointer to the recorder, so the recorder must outlive the watcher.
  // The fixture's member does, since the watchers are locals of the test bodies.
  Watcher::Callback added() {
    return [this](Reference& r) { push('+', r); };
  }
  Watcher::Callback removed() {
    return [this](Reference& r) { push('-', r); };
  }
  // Empties the list as it returns it, so an expectation sees only the reports made since the
  // previous take().
  std::vector<Report> take() {
    std::lock_guard<std::mutex> hold(mutex);
    return std::exchange(reports, {});
  }
  // The id is read during the callback, so a '-' report needs the reference's properties to be
  // readable while the service is leaving.
  void push(char kind, const Reference& r) {
    std::lock_guard<std::mutex> hold(mutex);
    reports.push_back({kind, idOf(r), std::this_thread::get_id()});
  }

 private:
  std::mutex mutex;  // guards reports
  std::vector<Report> reports;
};

class ServiceReferenceWatcherTest : public ::testing::Test {
 protected:
  // The framework is started before its context is fetched and is published through the accessor,
  // where a watcher's start() finds it.
  ServiceReferenceWatcherTest() {
    cppmicroservices::FrameworkFactory factory;
    framework = std::make_shared<cppmicroservices::Framework>(factory.NewFramework());
    framework->Start();
    foundation::cppmicroservices::setFramework(framework);
    context = framework->GetBundleContext();
  }
  // The accessor is cleared first, so that it no longer hands out a framework that is stopping. A
  // timeout of 0 makes WaitForStop() wait without a limit.
  ~ServiceReferenceWatcherTest() override {
    foundation::cppmicroservices::clearFramework();
    framework->Stop();
    framework->WaitForStop(std::chrono::milliseconds(0));
  }

  // Each call registers a new object and so yields a new service id. Dropping the returned
  // registration does not unregister the service; only Unregister() or the framework's stop does.
  cppmicroservices::ServiceRegistration<Watched> registerWatched() {
    return context.RegisterService<Watched>(std::make_shared<WatchedImpl>());
  }
  // The report expected for a callback on the calling thread. The registration must still be
  // valid, because GetReference() throws after Unregister().
  Report here(char kind, const cppmicroservices::ServiceRegistration<Watched>& r) {
    return {kind, idOf(r.GetReference()), std::this_thread::get_id()};
  }

  std::shared_ptr<cppmicroservices::Framework> framework;
  cppmicroservices::BundleContext context;
  Recorder recorder;
};

using Reports = std::vector<Report>;

TEST_F(ServiceReferenceWatcherTest, StartWithoutFrameworkThrowsAndRegistersNothing) {
  foundation::cppmicroservices::clearFramework();
  Watcher watcher;
  try {
    watcher.start(recorder.added(), recorder.removed());
    FAIL() << "expected a failure";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Invalid CppMicroServices framework");
  }
  // The fixture's context still works, as only the accessor was cleared. A listener left behind by
  // the failed start() would report this arrival and departure.
  auto registration = registerWatched();
  registration.Unregister();
  watcher.stop();
  EXPECT_EQ(recorder.take(), Reports{});
}

TEST_F(ServiceReferenceWatcherTest, ServicesAlreadyThereAreReportedBeforeStartReturns) {
  auto a = registerWatched();
  auto b = registerWatched();
  auto unrelated = context.RegisterService<Other>(std::make_shared<WatchedImpl>());
  Watcher watcher;

  watcher.start(recorder.added(), recorder.removed());

  Reports reports = recorder.take();
  ASSERT_EQ(reports.size(), 2u) << "only services of the watched interface";
  // The order of the listing is not part of the check, so the reports are sorted by id; a was
  // registered first and has the lower one.
  std::sort(reports.begin(), reports.end(), [](auto& x, auto& y) { return x.id < y.id; });
  EXPECT_EQ(reports, (Reports{here('+', a), here('+', b)}));
}

TEST_F(ServiceReferenceWatcherTest, EventsAfterStartAreReportedOnTheEventThread) {
  Watcher watcher;
  watcher.start(recorder.added(), recorder.removed());

  // The framework calls listeners synchronously within the registering call, so the report can be
  // checked at once without waiting.
  auto registration = registerWatched();
  EXPECT_EQ(recorder.take(), Reports{here('+', registration)});

  registration.SetProperties({{"colour", std::string("blue")}});
  EXPECT_EQ(recorder.take(), Reports{}) << "a property change is neither arrival nor departure";

  std::thread::id eventThread;
  long id = 0;
  std::thread other([&] {
    eventThread = std::this_thread::get_id();
    auto fromOther = registerWatched();
    id = idOf(fromOther.GetReference());
    fromOther.Unregister();
  });
  // eventThread and id are plain variables written by the other thread; the join is what makes
  // reading them here well defined.
  other.join();
  EXPECT_EQ(recorder.take(), (Reports{{'+', id, eventThread}, {'-', id, eventThread}}));

  // Built before Unregister(), since the registration gives no reference afterwards.
  const Report gone = here('-', registration);
  registration.Unregister();
  EXPECT_EQ(recorder.take(), Reports{gone});
}

TEST_F(ServiceReferenceWatcherTest, StopReportsTheRemainingAndSilencesTheListener) {
  auto a = registerWatched();
  Watcher watcher;
  watcher.start(recorder.added(), recorder.removed());
  recorder.take();

  watcher.stop();
  EXPECT_EQ(recorder.take(), Reports{here('-', a)});

  auto b = registerWatched();
  a.Unregister();
  EXPECT_EQ(recorder.take(), Reports{});

  // b arrived after the first stop() and was never reported as added. It is reported now because
  // stop() passes on the services registered at that moment, using the callbacks kept from
  // start(); a is gone by then.
  watcher.stop();
  EXPECT_EQ(recorder.take(), Reports{here('-', b)}) << "every stop reports what is there";
}

TEST_F(ServiceReferenceWatcherTest, StopOfANeverStartedWatcherReportsNothing) {
  // A service is present, so the empty result comes from the watcher not having been started and
  // not from a lack of services.
  auto a = registerWatched();
  Watcher watcher;
  watcher.stop();
  EXPECT_EQ(recorder.take(), Reports{});
}

TEST_F(ServiceReferenceWatcherTest, RestartListensAgainWithOneListener) {
  auto a = registerWatched();
  Watcher watcher;
  watcher.start(recorder.added(), recorder.removed());
  watcher.stop();
  recorder.take();

  watcher.start(recorder.added(), recorder.removed());
  EXPECT_EQ(recorder.take(), Reports{here('+', a)});

  // If the first start's listener were still registered beside the new one, b would be reported
  // twice.
  auto b = registerWatched();
  EXPECT_EQ(recorder.take(), Reports{here('+', b)});
}

TEST_F(ServiceReferenceWatcherTest, ThrowingRemovedEndsStopQuietly) {
  auto a = registerWatched();
  // Two services are needed: with one, a single call would not show that the exception ended the
  // loop.
  auto b = registerWatched();
  int calls = 0;
  Watcher watcher;
  watcher.start([](Reference&) {},
                [&calls](Reference&) {
                  ++calls;
                  throw std::runtime_error("removed failed");
                });

  EXPECT_NO_THROW(watcher.stop());
  EXPECT_EQ(calls, 1) << "the references after the failure are not passed";

  auto c = registerWatched();
  c.Unregister();
  EXPECT_EQ(calls, 1) << "the listener was removed all the same";
}

TEST_F(ServiceReferenceWatcherTest, EmptyAddedFailsAtTheFirstListedService) {
  Watcher watcher;
  // With no service registered there is nothing to list, so the empty callbacks are never invoked
  // and start() succeeds.
  EXPECT_NO_THROW(watcher.start({}, {}));
  watcher.stop();

  auto a = registerWatched();
  Watcher another;
  // Calling an empty std::function throws std::bad_function_call, and start() lets it through,
  // whereas stop() swallows what a callback throws.
  EXPECT_THROW(another.start({}, recorder.removed()), std::bad_function_call);
}

TEST_F(ServiceReferenceWatcherTest, DestroyingAStartedHandleStopsIt) {
  auto a = registerWatched();
  {
    Watcher watcher;
    watcher.start(recorder.added(), recorder.removed());
    recorder.take();
  }
  // The handle's destructor acts like stop(), so the service still registered is reported as
  // removed.
  EXPECT_EQ(recorder.take(), Reports{here('-', a)});
  auto b = registerWatched();
  EXPECT_EQ(recorder.take(), Reports{});
}

TEST_F(ServiceReferenceWatcherTest, StateDestroyedWithoutStopRemovesItsListenerSilently) {
  auto a = registerWatched();
  auto state = std::make_shared<WatcherImpl>();
  state->start(recorder.added(), recorder.removed());
  recorder.take();

  // Drops the last reference to the state itself, without a handle around it. Unlike the handle's
  // destructor this reports nothing, but the listener must still go, as the events below show.
  state.reset();

  EXPECT_EQ(recorder.take(), Reports{});
  auto b = registerWatched();
  a.Unregister();
  EXPECT_EQ(recorder.take(), Reports{});
}

TEST_F(ServiceReferenceWatcherTest, InterfaceIdWithFilterCharactersIsWatched) {
  using HiddenWatcher = connector::us_common::ServiceReferenceWatcher<Hidden>;
  // The identifier's text depends on the compiler. This makes sure it really contains a
  // parenthesis, as the test would otherwise prove nothing about escaping.
  ASSERT_NE(connector::us_common::ServiceReferenceWatcherImpl<Hidden>::interfaceId().find('('),
            std::string::npos);
  auto early = context.RegisterService<Hidden>(std::make_shared<HiddenImpl>());
  std::vector<char> reports;
  HiddenWatcher watcher;
  ASSERT_NO_THROW(watcher.start(
      [&reports](cppmicroservices::ServiceReference<Hidden>&) { reports.push_back('+'); },
      [&reports](cppmicroservices::ServiceReference<Hidden>&) { reports.push_back('-'); }));
  auto late = context.RegisterService<Hidden>(std::make_shared<HiddenImpl>());
  late.Unregister();
  auto unrelated = registerWatched();
  // The first '+' is early, found by the listing; the following '+' and '-' are late's two events.
  // The service registered under Watched adds nothing.
  EXPECT_EQ(reports, (std::vector<char>{'+', '+', '-'}));
}

// One input with its expected result. The name becomes part of the test's name, so it must be
// unique and made of letters, digits or underscores.
struct EscapeCase {
  const char* name;
  std::string value;
  std::string escaped;
};
// Cases print by name in test listings, which would otherwise show their bytes.
void PrintTo(const EscapeCase& c, std::ostream* os) {
  *os << c.name;
}

class FilterValue : public ::testing::TestWithParam<EscapeCase> {};

// In the Backslash case the three characters a\b become the four a\\b; the literals in the table
// double each backslash once more. Plain shows that colons and angle brackets stay as they are.
TEST_P(FilterValue, EscapesEachSpecialCharacter) {
  EXPECT_EQ(WatcherImpl::filterValue(GetParam().value), GetParam().escaped);
}

INSTANTIATE_TEST_SUITE_P(Characters, FilterValue,
                         ::testing::Values(EscapeCase{"Plain", "a::B<int>", "a::B<int>"},
                                           EscapeCase{"Parentheses", "(anonymous namespace)::T",
                                                      "\\(anonymous namespace\\)::T"},
                                           EscapeCase{"Star", "f<*>", "f<\\*>"},
                                           EscapeCase{"Backslash", "a\\b", "a\\\\b"}),
                         [](const ::testing::TestParamInfo<EscapeCase>& caseInfo) {
                           return std::string(caseInfo.param.name);
                         });

// start() on a started watcher replaces the callbacks while events run them on other threads.
// The replacement must be safe (ThreadSanitizer watches) and every event after it must get the
// new pair.
TEST_F(ServiceReferenceWatcherTest, StartOnAStartedWatcherReplacesTheCallbacksSafely) {
  Watcher watcher;
  std::atomic<int> first{0};
  std::atomic<int> second{0};
  // Both callbacks count into the same variable, so first grows whichever of the two runs, and a
  // call to an outdated pair can be told from one to the second pair.
  watcher.start([&first](Reference&) { ++first; }, [&first](Reference&) { ++first; });
  std::atomic<bool> done{false};
  std::thread events([&] {
    while (!done.load()) {
      registerWatched().Unregister();
    }
  });
  for (int i = 0; i < 200; ++i) {
    watcher.start([&first](Reference&) { ++first; }, [&first](Reference&) { ++first; });
  }
  // The 200 replacements may finish before the other thread has caused an event; waiting here
  // ensures that at least one callback has run.
  while (first.load() == 0) {
    std::this_thread::yield();
  }
  done.store(true);
  // After the join no event is in flight and each service of the loop has been unregistered. The
  // next start() therefore lists nothing, and first can no longer change on its own.
  events.join();

  watcher.start([&second](Reference&) { ++second; }, [&second](Reference&) { ++second; });
  const int before = first.load();
  registerWatched().Unregister();
  // One arrival and one departure make 2. An unchanged first shows that the old pair was replaced
  // and not kept beside the new one.
  EXPECT_EQ(second.load(), 2);
  EXPECT_EQ(first.load(), before);
}

// The listener's filter names the interface as the framework registers it ("objectclass").
TEST_F(ServiceReferenceWatcherTest, InterfaceIdIsTheFrameworks) {
  auto registration = registerWatched();
  // The property is a list, because a service can be registered under several interfaces. Here it
  // must hold exactly one entry, equal to the identifier the watcher filters by.
  EXPECT_EQ(cppmicroservices::any_cast<std::vector<std::string>>(
                registration.GetReference().GetProperty(cppmicroservices::Constants::OBJECTCLASS)),
            std::vector<std::string>{WatcherImpl::interfaceId()});
  registration.Unregister();
}

TEST_F(ServiceReferenceWatcherTest, AnInterfaceWithADeclaredIdentifierIsWatched) {
  std::vector<char> reports;
  ServiceReferenceWatcher<Declared> watcher;
  watcher.start(
      [&reports](cppmicroservices::ServiceReference<Declared>&) { reports.push_back('+'); },
      [&reports](cppmicroservices::ServiceReference<Declared>&) { reports.push_back('-'); });
  // The service is registered under "org.example.Declared", so a watcher that filtered by the C++
  // type name would see neither event.
  context.RegisterService<Declared>(std::make_shared<DeclaredImpl>()).Unregister();
  EXPECT_EQ(reports, (std::vector<char>{'+', '-'}));
}

}  // namespace
}  // namespace connector::us_common
