/*
 * Tests the framework through its public handles: lifecycle, installing, starting and stopping
 * bundles, and the events sent on the way. Most tests use the Bundles fixture, which starts a
 * fresh framework for each test and stops it afterwards. Bundles are installed with a manifest
 * made in the test, so many of them need no real file, while those that run an activator load a
 * small test library. That library registers a Probe service, through which the tests look at the
 * state inside it.
 */
#include "cppmicroservices/Framework.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cppmicroservices/Bundle.h"
#include "cppmicroservices/BundleContext.h"
#include "cppmicroservices/BundleEvent.h"
#include "cppmicroservices/Constants.h"
#include "cppmicroservices/FrameworkEvent.h"
#include "cppmicroservices/FrameworkFactory.h"
#include "cppmicroservices/IllegalStateException.h"
#include "qz/testing/Files.h"

namespace test_bundle {
// Same declaration as in the test bundle library.
struct Probe {
  // Calls go through the virtual table of an object made in the library, so the order and
  // signatures of the virtual functions must stay the same on both sides.
  virtual ~Probe() = default;
  virtual bool ContextMatches() const = 0;
};
}  // namespace test_bundle

namespace cppmicroservices {
namespace {
// A service type local to this test, so that a service can be registered without loading a
// library.
struct IService {
  virtual ~IService() = default;
};
struct Service final : IService {};
}  // namespace
}  // namespace cppmicroservices

namespace cppmicroservices {
namespace {

using test_bundle::Probe;

// A manifest that is not empty keeps InstallBundles from looking for an archive in the library.
// The default name is one the test library has an activator for, and another name makes the start
// fail.
AnyMap ActivatorManifest(const std::string& name = "test_activator") {
  return AnyMap{{Constants::BUNDLE_SYMBOLICNAME, name},
                {Constants::BUNDLE_ACTIVATOR, true},
                {Constants::BUNDLE_VERSION, std::string("1.2.3")}};
}

// The file name of a path.
std::string Name(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// Gives a text even when nothing is thrown, so a missing exception shows up as a readable mismatch
// in the comparison that follows.
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "nothing thrown";
}

// Follows one framework through all its states: INSTALLED, STARTING, ACTIVE, RESOLVED after a
// stop, and active once more.
TEST(Framework, LifecycleAndSystemBundle) {
  Framework fw = FrameworkFactory().NewFramework({{"custom.key", std::string("v")}});
  EXPECT_EQ(fw.GetState(), Bundle::STATE_INSTALLED);
  EXPECT_FALSE(fw.GetBundleContext());
  EXPECT_EQ(fw.WaitForStop(std::chrono::milliseconds(0)).GetType(),
            FrameworkEvent::FRAMEWORK_STOPPED)
      << "a framework that is not running does not block";

  // Init alone already provides a context, which allows a listener to be added in time for the
  // STARTED event.
  fw.Init();
  EXPECT_EQ(fw.GetState(), Bundle::STATE_STARTING);
  BundleContext ctx = fw.GetBundleContext();
  ASSERT_TRUE(ctx);
  std::vector<FrameworkEvent::Type> events;
  ctx.AddFrameworkListener([&](const FrameworkEvent& e) { events.push_back(e.GetType()); });
  fw.Start();
  EXPECT_EQ(fw.GetState(), Bundle::STATE_ACTIVE);
  EXPECT_EQ(events, std::vector<FrameworkEvent::Type>{FrameworkEvent::FRAMEWORK_STARTED});

  EXPECT_EQ(fw.GetBundleId(), 0);
  EXPECT_EQ(fw.GetSymbolicName(), "system_bundle");
  EXPECT_EQ(fw.GetLocation(), Constants::SYSTEM_BUNDLE_LOCATION);
  EXPECT_EQ(ctx.GetBundle(), fw);
  EXPECT_EQ(ctx.GetBundle(0), fw);
  EXPECT_FALSE(ctx.GetBundle(42));
  EXPECT_EQ(ctx.GetBundles().size(), 1u);
  // The key was configured as "custom.key", so this also shows that property names ignore case.
  EXPECT_EQ(any_cast<std::string>(ctx.GetProperty("CUSTOM.KEY")), "v");
  EXPECT_TRUE(ctx.GetProperty("absent").Empty());
  // The framework is running, so the wait has to be limited: a timeout of 0 would block this
  // thread for good.
  EXPECT_EQ(fw.WaitForStop(std::chrono::milliseconds(1)).GetType(),
            FrameworkEvent::FRAMEWORK_WAIT_TIMEDOUT);

  auto reg = ctx.RegisterService<IService>(std::make_shared<Service>());
  ServiceReferenceU ref = reg.GetReference();
  FrameworkEvent stopped;
  // It does not matter which thread is first. If Stop has finished before the wait begins, the
  // wait returns the same event at once. `stopped` is read only after the join.
  std::thread waiter([&] { stopped = fw.WaitForStop(std::chrono::milliseconds(0)); });
  fw.Stop();
  waiter.join();
  EXPECT_EQ(stopped.GetType(), FrameworkEvent::FRAMEWORK_STOPPED);
  EXPECT_EQ(fw.GetState(), Bundle::STATE_RESOLVED);
  EXPECT_FALSE(ref) << "stopping unregisters every service";
  EXPECT_FALSE(ctx);
  EXPECT_EQ(MessageOf([&] { ctx.GetServiceReferences(""); }),
            "The bundle context is no longer valid");
  EXPECT_THROW(ctx.GetBundle(), IllegalStateException);

  // It can be started again, with a fresh context.
  fw.Start();
  EXPECT_TRUE(fw.GetBundleContext());
  EXPECT_TRUE(fw.GetBundleContext().GetServiceReferences("").empty());
  fw.Stop();
  // A handle that refers to no bundle cannot be turned into a Framework.
  EXPECT_THROW(Framework{Bundle()}, std::logic_error);
}

// The members are made anew for each test, so neither bundles nor listeners carry over from one
// test to the next.
class Bundles : public ::testing::Test {
 protected:
  void SetUp() override {
    fw.Start();
    ctx = fw.GetBundleContext();
  }
  // Harmless in a test that has already stopped the framework, as a second Stop returns without
  // doing anything.
  void TearDown() override { fw.Stop(); }

  Framework fw = FrameworkFactory().NewFramework();
  BundleContext ctx;
};

// Takes one bundle through install, start, stop, a second start and uninstall, and checks its
// service and its context at each step.
TEST_F(Bundles, ActivatorRunsWithTheBundlesContext) {
  std::vector<Bundle> installed = ctx.InstallBundles(QZ_TEST_ACTIVATOR_BUNDLE, ActivatorManifest());
  ASSERT_EQ(installed.size(), 1u);
  Bundle b = installed[0];
  EXPECT_EQ(b.GetState(), Bundle::STATE_INSTALLED);
  EXPECT_EQ(b.GetSymbolicName(), "test_activator");
  EXPECT_EQ(b.GetLocation(), QZ_TEST_ACTIVATOR_BUNDLE);
  EXPECT_EQ(any_cast<bool>(b.GetHeaders().at("bundle.activator")), true);
  EXPECT_GT(b.GetBundleId(), 0);
  // The same Bundle handles come back, not a second installation. The repeated name and version
  // raise no error because the location is looked up first.
  EXPECT_EQ(ctx.InstallBundles(QZ_TEST_ACTIVATOR_BUNDLE, ActivatorManifest()), installed)
      << "installing a location again returns its bundles";

  b.Start();
  EXPECT_EQ(b.GetState(), Bundle::STATE_ACTIVE);
  auto refs = ctx.GetServiceReferences<Probe>("(started.by=activator)");
  ASSERT_EQ(refs.size(), 1u);
  // The service counts as the bundle's own because the activator registered it with the bundle's
  // context, not with the one used here.
  EXPECT_EQ(refs[0].GetBundle(), b);
  EXPECT_EQ(b.GetRegisteredServices().size(), 1u);
  EXPECT_TRUE(ctx.GetService(refs[0])->ContextMatches());
  BundleContext bundleCtx = b.GetBundleContext();
  EXPECT_TRUE(bundleCtx);
  // Holds the service object beyond the stop, so that it can still be asked about the library's
  // context afterwards.
  std::shared_ptr<Probe> held = ctx.GetService(refs[0]);

  b.Stop();
  EXPECT_FALSE(held->ContextMatches()) << "the library's context is invalid once stopped";
  EXPECT_EQ(b.GetState(), Bundle::STATE_RESOLVED);
  EXPECT_FALSE(refs[0]);
  EXPECT_FALSE(bundleCtx);
  EXPECT_FALSE(b.GetBundleContext());

  b.Start();  // a second start makes a fresh context
  EXPECT_EQ(ctx.GetServiceReferences<Probe>().size(), 1u);
  // Uninstalled while active, so this also shows that uninstalling takes the running bundle's
  // service away.
  b.Uninstall();
  EXPECT_TRUE(ctx.GetServiceReferences<Probe>().empty());
  // Only the system bundle is left.
  EXPECT_EQ(ctx.GetBundles().size(), 1u);
  // A std::logic_error (IllegalStateException is a runtime_error), as on the real framework.
  EXPECT_THROW(b.Start(), std::logic_error);
}

TEST_F(Bundles, FailingStartsLeaveNothingBehind) {
  // A framework of its own, because the property that makes the activator refuse has to be there
  // from construction.
  Framework failing = FrameworkFactory().NewFramework({{"test.activator.fail", std::string("1")}});
  failing.Start();
  BundleContext fctx = failing.GetBundleContext();
  Bundle b = fctx.InstallBundles(QZ_TEST_ACTIVATOR_BUNDLE, ActivatorManifest())[0];
  std::vector<BundleEvent::Type> events;
  // Added after the installation, so BUNDLE_INSTALLED is not among the events expected below.
  fctx.AddBundleListener([&](const BundleEvent& e) { events.push_back(e.GetType()); });
  std::string const msg = MessageOf([&] { b.Start(); });
  // A failed start shows as STARTING followed by STOPPING and STOPPED, with no STARTED in between.
  EXPECT_EQ(events, (std::vector<BundleEvent::Type>{
                        BundleEvent::BUNDLE_RESOLVED, BundleEvent::BUNDLE_STARTING,
                        BundleEvent::BUNDLE_STOPPING, BundleEvent::BUNDLE_STOPPED}));
  EXPECT_NE(msg.find("activator refused to start"), std::string::npos) << msg;
  EXPECT_EQ(b.GetState(), Bundle::STATE_RESOLVED);
  EXPECT_TRUE(fctx.GetServiceReferences("").empty()) << "its services are unregistered";
  failing.Stop();

  // The library has no activator for this symbolic name.
  std::filesystem::path const lib(QZ_TEST_ACTIVATOR_BUNDLE);
  // The same file spelled differently: "/x/lib.so" becomes "/x/./lib.so". Locations are compared
  // as text, so this one counts as a location of its own.
  std::string const sameFile = (lib.parent_path() / "." / lib.filename()).string();
  Bundle wrong = ctx.InstallBundles(sameFile, ActivatorManifest("no_such_activator"))[0];
  std::string const missing = MessageOf([&] { wrong.Start(); });
  // The message names the function looked for, which is built from the symbolic name in the
  // manifest.
  EXPECT_NE(missing.find("_us_create_activator_no_such_activator"), std::string::npos) << missing;
  EXPECT_EQ(wrong.GetState(), Bundle::STATE_RESOLVED);

  // A bundle without the activator header starts without loading anything.
  Bundle plain = ctx.InstallBundles(
      "/nonexistent/plain.so", AnyMap{{Constants::BUNDLE_SYMBOLICNAME, std::string("plain")}})[0];
  plain.Start();
  EXPECT_EQ(plain.GetState(), Bundle::STATE_ACTIVE);
  // The framework itself, being the system bundle, refuses to be uninstalled.
  EXPECT_THROW(fw.Uninstall(), std::runtime_error);
}

// A library cut short faults (SIGBUS) wherever its missing pages are first touched once mapped, so
// one that changed since install, or that the loader could not map whole, is never mapped.
TEST_F(Bundles, LibraryChangedOrCutIsNeverLoaded) {
  const std::string whole = qz::testing::readFile(QZ_TEST_ACTIVATOR_BUNDLE);
  // Half of the file keeps the ELF header at its start but loses what lies near its end.
  const std::string cut = whole.substr(0, whole.size() / 2);
  struct Case {
    const char* name;
    // True when the file is already short at installation. The stamp then matches at start, and a
    // check of the content has to refuse it.
    bool cutBeforeInstall;
    // What happens to the installed file at `path` before the bundle starts.
    std::function<void(const std::string& path)> change;
    // Part of the expected message, which shows which of the two checks refused the file.
    const char* error;
  };
  const auto nothing = [](const std::string&) {};
  const Case cases[] = {
      {"shrunk_in_place", false,
       [&](const std::string& path) { qz::testing::writeTempFile(Name(path), cut); },
       "changed since its bundle was installed"},
      {"replaced_by_a_copy", false,
       [&](const std::string& path) {
         // A copy with the same bytes, moved over the installed file. Size and content are
         // unchanged, so the refusal shows that being a different file is enough.
         const std::string copy = qz::testing::writeTempFile(Name(path) + ".new", whole);
         ASSERT_EQ(std::rename(copy.c_str(), path.c_str()), 0);
       },
       "changed since its bundle was installed"},
      {"cut_before_install", true, nothing,
       "cannot be loaded safely: truncated or corrupt: the section table lies outside the file"},
  };
  int version = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = qz::testing::writeTempFile(
        std::string("framework_test_") + c.name + ".so", c.cutBeforeInstall ? cut : whole);
    AnyMap manifest = ActivatorManifest();
    // All cases share one framework and one symbolic name, and a pair of name and version can be
    // installed only once. The versions run 9.0.1, 9.0.2, 9.0.3.
    manifest[Constants::BUNDLE_VERSION] = "9.0." + std::to_string(++version);
    Bundle b = ctx.InstallBundles(path, manifest).at(0);
    // Has to happen between install and start, as the stamp is taken at installation and compared
    // at start.
    c.change(path);
    const std::string message = MessageOf([&] { b.Start(); });
    EXPECT_NE(message.find(path + " "), std::string::npos) << message;
    EXPECT_NE(message.find(c.error), std::string::npos) << message;
    // Refused at loading, the bundle ends up resolved, just as after an activator that throws.
    EXPECT_EQ(b.GetState(), Bundle::STATE_RESOLVED);
  }
}

TEST_F(Bundles, InstallRefusals) {
  // No such file exists, nor is one needed: with a manifest given, the library is not read at
  // installation.
  ctx.InstallBundles("/a/one.so", AnyMap{{Constants::BUNDLE_SYMBOLICNAME, std::string("one")},
                                         {Constants::BUNDLE_VERSION, std::string("1.0.0")}});
  struct Case {
    const char* location;
    AnyMap manifest;
    // The start of the expected message. For the missing file it lacks the "Failed to install"
    // prefix, because an empty manifest makes the library be read, and that error is passed on as
    // it is.
    std::string message;
  };
  const std::vector<Case> cases{
      {"/b/none.so", AnyMap{{"bundle.name", std::string("x")}},
       "Failed to install bundle library at /b/none.so: bundle.symbolic_name is not defined in "
       "the bundle manifest"},
      {"/b/empty.so", AnyMap{{Constants::BUNDLE_SYMBOLICNAME, std::string()}},
       "Failed to install bundle library at /b/empty.so: bundle.symbolic_name"},
      {"/b/number.so", AnyMap{{Constants::BUNDLE_SYMBOLICNAME, 5}},
       "Failed to install bundle library at /b/number.so: bundle.symbolic_name"},
      {"/b/version.so",
       AnyMap{{Constants::BUNDLE_SYMBOLICNAME, std::string("v")},
              {Constants::BUNDLE_VERSION, std::string("1.x")}},
       "Failed to install bundle library at /b/version.so: bundle.version '1.x'"},
      {"/b/twice.so",
       AnyMap{{Constants::BUNDLE_SYMBOLICNAME, std::string("one")},
              {Constants::BUNDLE_VERSION, std::string("1.0.0")}},
       "Failed to install bundle library at /b/twice.so: a bundle with symbolic name one"},
      {"/b/missing.so", AnyMap(any_map::UNORDERED_MAP_CASEINSENSITIVE_KEYS),
       "/b/missing.so does not exist"},
  };
  for (const Case& c : cases) {
    std::string const msg = MessageOf([&] { ctx.InstallBundles(c.location, c.manifest); });
    // rfind with position 0 can match only at the start, so this tests that `msg` begins with the
    // expected text.
    EXPECT_EQ(msg.rfind(c.message, 0), 0u) << c.location << ": " << msg;
    // A refused installation must leave nothing behind at its location.
    EXPECT_TRUE(ctx.GetBundles(c.location).empty()) << c.location;
  }
  // The system bundle and "one" 1.0.0. None of the refused bundles was added.
  EXPECT_EQ(ctx.GetBundles().size(), 2u);
  // Another version of the same name is a different bundle.
  EXPECT_EQ(
      ctx.InstallBundles("/c/one.so", AnyMap{{Constants::BUNDLE_SYMBOLICNAME, std::string("one")},
                                             {Constants::BUNDLE_VERSION, std::string("2.0")}})
          .size(),
      1u);
  // An uninstalled bundle gives up its location and its name and version, and only those.
  ctx.GetBundles("/a/one.so").at(0).Uninstall();
  EXPECT_TRUE(ctx.GetBundles("/a/one.so").empty());
  // The very installation refused in the table above, now accepted because its name and version
  // are free again.
  const std::vector<Bundle> again =
      ctx.InstallBundles("/b/twice.so", AnyMap{{Constants::BUNDLE_SYMBOLICNAME, std::string("one")},
                                               {Constants::BUNDLE_VERSION, std::string("1.0.0")}});
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(ctx.GetBundles("/b/twice.so"), again);
  // Version 2.0 still belongs to the bundle at "/c/one.so", so uninstalling 1.0.0 must not have
  // released it.
  std::string const taken = MessageOf([&] {
    ctx.InstallBundles("/d/one.so", AnyMap{{Constants::BUNDLE_SYMBOLICNAME, std::string("one")},
                                           {Constants::BUNDLE_VERSION, std::string("2.0")}});
  });
  EXPECT_NE(taken.find("a bundle with symbolic name one and version 2.0"), std::string::npos)
      << taken;
}

// As on the real framework: the system bundle's STOPPING, then each running bundle stops; none
// is uninstalled, each is left INSTALLED, and a restarted framework still has them.
TEST_F(Bundles, FrameworkStopStopsEverythingAndUninstallsNothing) {
  Bundle b = ctx.InstallBundles(QZ_TEST_ACTIVATOR_BUNDLE, ActivatorManifest())[0];
  b.Start();
  std::vector<std::pair<BundleEvent::Type, long>> events;
  // Added once the bundle is running, so the list holds only what the framework's stop causes. The
  // ids tell the system bundle, 0, from the installed one.
  ctx.AddBundleListener(
      [&](const BundleEvent& e) { events.emplace_back(e.GetType(), e.GetBundle().GetBundleId()); });
  fw.Stop();
  EXPECT_EQ(b.GetState(), Bundle::STATE_INSTALLED);
  const long id = b.GetBundleId();
  EXPECT_EQ(events,
            (std::vector<std::pair<BundleEvent::Type, long>>{{BundleEvent::BUNDLE_STOPPING, 0},
                                                             {BundleEvent::BUNDLE_STOPPING, id},
                                                             {BundleEvent::BUNDLE_STOPPED, id}}));
  fw.Start();
  // The old context became invalid with the stop, so a new one has to be fetched. The handle `b`
  // stays usable across the restart.
  ctx = fw.GetBundleContext();
  EXPECT_EQ(ctx.GetBundles().size(), 2u);
  b.Start();
  EXPECT_EQ(b.GetState(), Bundle::STATE_ACTIVE);
}

#ifdef QZ_TEST_ARCHIVE_BUNDLE
TEST_F(Bundles, InstallsFromTheArchiveALibraryCarries) {
  // Called without a manifest, so the headers have to come from the archive inside the library.
  std::vector<Bundle> installed = ctx.InstallBundles(QZ_TEST_ARCHIVE_BUNDLE);
  ASSERT_EQ(installed.size(), 1u);
  Bundle b = installed[0];
  EXPECT_EQ(b.GetSymbolicName(), "archive_test_bundle");
  EXPECT_EQ(b.GetLocation(), QZ_TEST_ARCHIVE_BUNDLE);
  EXPECT_EQ(any_cast<std::string>(b.GetHeaders().at(Constants::BUNDLE_VERSION)), "1.2.3");
  // The compound key walks down nested maps, one step for each dot, and the number found there is
  // compared as text.
  EXPECT_EQ(b.GetHeaders().AtCompoundKey("nested.inner.count").ToString(), "7");
  b.Start();  // "bundle.activator": false, nothing is loaded
  EXPECT_EQ(b.GetState(), Bundle::STATE_ACTIVE);
  EXPECT_EQ(ctx.InstallBundles(QZ_TEST_ARCHIVE_BUNDLE), installed);

  // A library without an archive is refused, and nothing is installed.
  std::string const msg = MessageOf([&] { ctx.InstallBundles(QZ_TEST_ACTIVATOR_BUNDLE); });
  // The whole message is compared. It comes from reading the archive and gets no installation
  // prefix.
  EXPECT_EQ(msg,
            std::string("Could not init zip archive for bundle at ") + QZ_TEST_ACTIVATOR_BUNDLE);
  // The system bundle and the archive bundle.
  EXPECT_EQ(ctx.GetBundles().size(), 2u);
}
#endif

// An event made without an origin has its bundle as origin; equality looks at the type, the
// bundle and the origin, however each event was made.
TEST(BundleEvent, OriginAndEquality) {
  Framework fw = FrameworkFactory().NewFramework();
  fw.Start();
  const Bundle system = fw.GetBundleContext().GetBundle();
  const Bundle other =
      fw.GetBundleContext().InstallBundles(QZ_TEST_ACTIVATOR_BUNDLE, ActivatorManifest()).at(0);
  // Made with two arguments, the event reports its own bundle as origin, while the next line shows
  // that a third argument replaces it.
  EXPECT_EQ(BundleEvent(BundleEvent::BUNDLE_STARTED, other).GetOrigin(), other);
  EXPECT_EQ(BundleEvent(BundleEvent::BUNDLE_INSTALLED, other, system).GetOrigin(), system);
  EXPECT_EQ(BundleEvent(BundleEvent::BUNDLE_STARTED, other).GetBundle(), other);
  struct Case {
    const char* name;
    BundleEvent a;
    BundleEvent b;
    bool equal;
  };
  const Case cases[] = {
      {"origin implied and given alike", BundleEvent(BundleEvent::BUNDLE_STARTED, other),
       BundleEvent(BundleEvent::BUNDLE_STARTED, other, other), true},
      {"origins differ", BundleEvent(BundleEvent::BUNDLE_INSTALLED, other),
       BundleEvent(BundleEvent::BUNDLE_INSTALLED, other, system), false},
      {"types differ", BundleEvent(BundleEvent::BUNDLE_STARTED, other),
       BundleEvent(BundleEvent::BUNDLE_STOPPED, other), false},
      {"bundles differ", BundleEvent(BundleEvent::BUNDLE_STARTED, other),
       BundleEvent(BundleEvent::BUNDLE_STARTED, system), false},
      {"both empty", BundleEvent(), BundleEvent(), true},
      {"one empty", BundleEvent(), BundleEvent(BundleEvent::BUNDLE_STARTED, other), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Checked in both directions, as equality has to be symmetric, above all when one of the two
    // events is empty.
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.b == c.a, c.equal);
  }
  fw.Stop();
  // Zero means no time limit, but Stop has finished by now, so this returns at once.
  fw.WaitForStop(std::chrono::milliseconds::zero());
}

}  // namespace
}  // namespace cppmicroservices
