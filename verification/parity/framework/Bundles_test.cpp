// Bundles and the framework around them: what a framework stop leaves, what an uninstalled bundle
// throws, the framework's properties and the system bundle's headers, on both frameworks.
#include <atomic>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <cppmicroservices/Bundle.h>
#include <cppmicroservices/BundleEvent.h>
#include <cppmicroservices/BundleResource.h>
#include <cppmicroservices/BundleResourceStream.h>
#include <cppmicroservices/Constants.h>
#include <cppmicroservices/IllegalStateException.h>
#include <cppmicroservices/PrototypeServiceFactory.h>
#include <cppmicroservices/ServiceObjects.h>
#include <cppmicroservices/ServiceTracker.h>

#include "Fixture.h"
#include "ParityProbe.h"

namespace qz::parity {
namespace {

using cppmicroservices::Bundle;
using cppmicroservices::BundleEvent;

class BundlesTest : public StartedFramework {
 protected:
  // Leaves the bundle installed but not started. The size is checked with EXPECT because ASSERT
  // cannot be used in a function that returns a value; at(0) then throws on an empty result, which
  // ends the test.
  Bundle Install() {
    std::vector<Bundle> bundles = context.InstallBundles(QZ_PARITY_BUNDLE);
    EXPECT_EQ(bundles.size(), 1U);
    return bundles.at(0);
  }
};

TEST_F(BundlesTest, FrameworkStopStopsBundlesAndUninstallsNone) {
  Bundle bundle = Install();
  bundle.Start();
  // The probe is registered by the bundle's activator, so one reference shows that the activator
  // ran.
  ASSERT_EQ(context.GetServiceReferences<ParityProbe>().size(), 1U);
  std::vector<std::pair<BundleEvent::Type, std::string>> events;
  // Added after the bundle was started, so the list holds nothing of the installation or the
  // start.
  context.AddBundleListener([&](const BundleEvent& e) {
    events.emplace_back(e.GetType(), e.GetBundle().GetSymbolicName());
  });
  framework.Stop();
  // A timeout of zero waits without limit, so the events and the state are final when they are
  // checked.
  framework.WaitForStop(std::chrono::seconds(0));
  // The system bundle announces its stop first and the other bundle stops inside it. No uninstall
  // event appears, nor a BUNDLE_STOPPED of the system bundle itself.
  EXPECT_EQ(events, (std::vector<std::pair<BundleEvent::Type, std::string>>{
                        {BundleEvent::BUNDLE_STOPPING, "system_bundle"},
                        {BundleEvent::BUNDLE_STOPPING, "parity_bundle"},
                        {BundleEvent::BUNDLE_STOPPED, "parity_bundle"}}));
  EXPECT_EQ(bundle.GetState(), Bundle::STATE_INSTALLED);
  framework.Start();
  // The context from before the stop is no longer valid; the restarted framework has to be asked
  // for a new one.
  context = framework.GetBundleContext();
  // The restarted framework still knows the bundle: installing its location again gives it.
  const std::vector<Bundle> again = context.InstallBundles(QZ_PARITY_BUNDLE);
  ASSERT_EQ(again.size(), 1U);
  EXPECT_EQ(again[0], bundle);
  // The handle from before the stop still works on the restarted framework, and the activator
  // registers its probe anew.
  bundle.Start();
  EXPECT_EQ(context.GetServiceReferences<ParityProbe>().size(), 1U);
}

TEST_F(BundlesTest, AnUninstalledBundleRefusesWithALogicError) {
  Bundle bundle = Install();
  bundle.Start();
  bundle.Uninstall();
  EXPECT_EQ(bundle.GetState(), Bundle::STATE_UNINSTALLED);
  // The beginning shared by the three messages, for instance "Bundle parity_bundle
  // (location=<path>)".
  const std::string named = "Bundle parity_bundle (location=" + std::string(QZ_PARITY_BUNDLE) + ")";
  // The pointer type also picks the overloads of Start and Stop that take no argument. Each row
  // has its full text because Uninstall words its refusal differently from the other two.
  const struct {
    const char* name;
    void (Bundle::*call)();
    std::string what;
  } cases[] = {
      {"Start", &Bundle::Start, named + " is uninstalled"},
      {"Stop", &Bundle::Stop, named + " is uninstalled"},
      {"Uninstall", &Bundle::Uninstall, named + " is in BUNDLE_UNINSTALLED state"},
  };
  // The two handlers are for unrelated branches of the standard exceptions, so a call ends in
  // exactly one of them. An exception of any other type leaves the loop and fails the test.
  for (const auto& c : cases) {
    try {
      (bundle.*c.call)();
      ADD_FAILURE() << c.name << " did not throw";
    } catch (const std::runtime_error& e) {  // IllegalStateException is one
      ADD_FAILURE() << c.name << " threw a runtime_error: " << e.what();
    } catch (const std::logic_error& e) {
      EXPECT_EQ(std::string(e.what()), c.what) << c.name;
    }
  }
}

TEST_F(BundlesTest, PrototypeObjectsABundleHoldsGoBackWhenDroppedNotWhenItStops) {
  struct Prototype final : cppmicroservices::PrototypeServiceFactory {
    // A new object on each call, so the two gets below have two separate objects to give back.
    cppmicroservices::InterfaceMapConstPtr GetService(
        const Bundle&, const cppmicroservices::ServiceRegistrationBase&) override {
      return cppmicroservices::MakeInterfaceMap<Greeter>(std::make_shared<GreeterImpl>());
    }
    void UngetService(const Bundle&, const cppmicroservices::ServiceRegistrationBase&,
                      const cppmicroservices::InterfaceMapConstPtr&) override {
      ++ungot;
    }
    std::atomic<int> ungot{0};
  };
  // The test keeps its own pointer to the factory so that it can read the counter while the
  // service is registered.
  auto factory = std::make_shared<Prototype>();
  auto reg = context.RegisterService<Greeter>(cppmicroservices::ToFactory(factory));
  Bundle bundle = Install();
  bundle.Start();
  // Fetched while the bundle is active, since a bundle that is not running has no valid context to
  // give.
  cppmicroservices::BundleContext theirs = bundle.GetBundleContext();
  auto objects = theirs.GetServiceObjects(reg.GetReference());
  std::shared_ptr<Greeter> a = objects.GetService();
  std::shared_ptr<Greeter> b = objects.GetService();
  ASSERT_TRUE(a && b);
  // Against its documentation the real framework does not take them back when the bundle stops:
  // each goes back when dropped.
  bundle.Stop();
  // The count goes 0, 1, 2: the stop returns nothing, then each reset drops the last pointer to
  // one object and returns just that one.
  EXPECT_EQ(factory->ungot, 0);
  a.reset();
  EXPECT_EQ(factory->ungot, 1);
  b.reset();
  EXPECT_EQ(factory->ungot, 2);
  // The service was registered through the system bundle's context, so stopping the parity bundle
  // did not remove it.
  reg.Unregister();
}

// What a tracker and service objects made through a bundle's context do once the bundle stopped.
TEST_F(BundlesTest, TrackersAndServiceObjectsOutlivingTheirBundlesContext) {
  // Registered by the system bundle, so the service itself outlives the stop below and only the
  // user's context goes away.
  auto reg = context.RegisterService<Greeter>(std::make_shared<GreeterImpl>());
  Bundle bundle = Install();
  bundle.Start();
  cppmicroservices::BundleContext theirs = bundle.GetBundleContext();
  auto objects = theirs.GetServiceObjects(reg.GetReference());
  cppmicroservices::ServiceTracker<Greeter> tracker(theirs);
  tracker.Open();
  ASSERT_EQ(tracker.Size(), 1);
  bundle.Stop();
  // Nothing tells the tracker: it keeps what it tracked, and closes quietly.
  EXPECT_EQ(tracker.Size(), 1);
  // Still the one change from the service being added; a removal at the stop would have made it 2.
  EXPECT_EQ(tracker.GetTrackingCount(), 1);
  // The object made earlier is still there, but asking it for a service needs the context that
  // ended with the bundle.
  EXPECT_THROW(objects.GetService(), cppmicroservices::IllegalStateException);
  EXPECT_NO_THROW(tracker.Close());
  // Making a tracker on the dead context is accepted; the context is first used, and refused, in
  // Open.
  cppmicroservices::ServiceTracker<Greeter> late(theirs);
  EXPECT_THROW(late.Open(), cppmicroservices::IllegalStateException);
  reg.Unregister();
}

TEST_F(BundlesTest, ResourcesAndVersionOfABundle) {
  Bundle bundle = Install();
  EXPECT_EQ(bundle.GetVersion().ToString(), "1.2.3");
  EXPECT_EQ(framework.GetVersion().ToString(), "3.8.12");

  const cppmicroservices::BundleResource note = bundle.GetResource("note.txt");
  ASSERT_TRUE(note.IsValid());
  // A leading slash makes no difference: both spellings give equal resources.
  EXPECT_EQ(bundle.GetResource("/note.txt"), note);
  EXPECT_EQ(note.GetName(), "note.txt");
  EXPECT_EQ(note.GetPath(), "/");
  EXPECT_EQ(note.GetResourcePath(), "/note.txt");
  EXPECT_EQ(note.GetBaseName(), "note");
  EXPECT_EQ(note.GetSuffix(), "txt");
  EXPECT_TRUE(note.IsFile());
  EXPECT_FALSE(note.IsDir());
  // The length of the text read below, 31 characters, which leaves no room for a line break at the
  // end.
  EXPECT_EQ(note.GetSize(), 31);
  EXPECT_NE(note.GetCrc32(), 0U);
  EXPECT_EQ(note.GetLastModified(), bundle.GetResource("manifest.json").GetLastModified());

  // Opened as binary so that no platform translates line ends.
  cppmicroservices::BundleResourceStream stream(note, std::ios_base::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()),
            "a resource of the parity bundle");
  stream.clear();
  // Offset 2 skips "a ", so the extraction starts at the "r" and stops at the next space.
  stream.seekg(2);
  std::string word;
  stream >> word;
  EXPECT_EQ(word, "resource");

  // The empty path and "/" both name the root directory. Its children are given by bare name,
  // without the slash.
  for (const char* top : {"", "/"}) {
    const cppmicroservices::BundleResource root = bundle.GetResource(top);
    ASSERT_TRUE(root.IsDir()) << top;
    EXPECT_EQ(root.GetResourcePath(), "/");
    EXPECT_EQ(root.GetChildren(), (std::vector<std::string>{"manifest.json", "note.txt"}));
  }
  // Paths are not normalized: a slash after a file name or a "./" in front finds nothing, and the
  // bundle's own name is no part of a resource path.
  for (const char* missing : {"nonexistent", "note.txt/", "./note.txt", "parity_bundle/note.txt"}) {
    EXPECT_FALSE(bundle.GetResource(missing).IsValid()) << missing;
  }
  EXPECT_FALSE(framework.GetResource("manifest.json").IsValid());

  // Returns the paths in the order found, so the comparisons below check the order as well as the
  // content.
  auto paths = [&](const std::string& path, const std::string& pattern, bool recurse) {
    std::vector<std::string> found;
    for (const auto& resource : bundle.FindResources(path, pattern, recurse)) {
      found.push_back(resource.GetResourcePath());
    }
    return found;
  };
  EXPECT_EQ(paths("", "*.txt", false), (std::vector<std::string>{"/note.txt"}));
  EXPECT_EQ(paths("/", "*", false), (std::vector<std::string>{"/manifest.json", "/note.txt"}));
  // An empty pattern matches everything, just as "*" does.
  EXPECT_EQ(paths("", "", true), (std::vector<std::string>{"/manifest.json", "/note.txt"}));
  // A start directory that does not exist gives an empty list, not an exception.
  EXPECT_TRUE(paths("x", "*", true).empty());

  // An invalid resource reads as empty.
  const cppmicroservices::BundleResource none;
  cppmicroservices::BundleResourceStream empty(none);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(empty), std::istreambuf_iterator<char>()),
            "");
}

TEST_F(BundlesTest, FrameworkPropertiesAndSystemBundleHeaders) {
  namespace C = cppmicroservices::Constants;
  for (const std::string& key : {C::FRAMEWORK_UUID, C::FRAMEWORK_STORAGE,
                                 C::FRAMEWORK_THREADING_SUPPORT, C::FRAMEWORK_WORKING_DIR}) {
    const cppmicroservices::Any value = context.GetProperty(key);
    // Stops at the first missing property, since the type of an empty value would say nothing.
    ASSERT_FALSE(value.Empty()) << key;
    EXPECT_EQ(value.Type(), typeid(std::string)) << key;
  }
  EXPECT_EQ(context.GetProperty(C::FRAMEWORK_THREADING_SUPPORT).ToString(), "multi");
  EXPECT_EQ(context.GetProperty(C::FRAMEWORK_STORAGE).ToString(), "fwdir");
  // Compared as paths, so on Windows the two kinds of separator count as equal.
  EXPECT_EQ(std::filesystem::path(context.GetProperty(C::FRAMEWORK_WORKING_DIR).ToString()),
            std::filesystem::current_path());
  // Each framework instance its own.
  auto other = cppmicroservices::FrameworkFactory().NewFramework();
  // Init without Start is enough to get a context and its properties.
  other.Init();
  EXPECT_NE(other.GetBundleContext().GetProperty(C::FRAMEWORK_UUID).ToString(),
            context.GetProperty(C::FRAMEWORK_UUID).ToString());

  const cppmicroservices::AnyMap headers = framework.GetHeaders();
  // Expected as text throughout and compared through ToString, so a header may be stored as a
  // number, like the manifest version, or as a version object.
  const std::pair<std::string, std::string> expected[] = {
      {C::BUNDLE_SYMBOLICNAME, "system_bundle"},
      {C::BUNDLE_NAME, "System Bundle"},
      {C::BUNDLE_VENDOR, "C++ Micro Services"},
      {C::BUNDLE_DESCRIPTION, "C++ Micro Services System Bundle"},
      {C::BUNDLE_MANIFESTVERSION, "2"},
      {C::BUNDLE_VERSION, "3.8.12"},
  };
  for (const auto& [key, value] : expected) {
    // Checked first because at() throws on a missing key, which would hide which one it was.
    ASSERT_EQ(headers.count(key), 1U) << key;
    EXPECT_EQ(headers.at(key).ToString(), value) << key;
  }
}

}  // namespace
}  // namespace qz::parity
