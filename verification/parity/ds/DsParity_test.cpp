// Declarative Services as a bundle author meets it: references that rebind, creations that
// fail, component scopes and the properties of a component's service. Built unchanged against
// this project's runtime and against an installed CppMicroServices; every expectation here is
// what the installed one does, so a difference fails on the project's runtime.

#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ParityInterfaces.h"
#include "cppmicroservices/Any.h"
#include "cppmicroservices/Bundle.h"
#include "cppmicroservices/BundleContext.h"
#include "cppmicroservices/Constants.h"
#include "cppmicroservices/ServiceEvent.h"
#include "cppmicroservices/ServiceFactory.h"
#include "cppmicroservices/ServiceRegistration.h"
#include "cppmicroservices/servicecomponent/runtime/ServiceComponentRuntime.hpp"
#include "qz/testing/RunningFramework.h"
#if __has_include("cppmicroservices/ServiceObjects.h")
#include "cppmicroservices/ServiceObjects.h"
#define DSPARITY_HAS_SERVICE_OBJECTS 1
#endif

namespace qz::parity {
namespace {

// The installed runtime binds a service twice when it arrives at an active optional multiple
// reluctant reference that holds none; this project's runtime binds it once (see the README's
// list of differences).
constexpr bool kInstalledRuntime = QZ_INSTALLED_RUNTIME;
constexpr bool kDoubleBind = kInstalledRuntime;

using cppmicroservices::Any;
using cppmicroservices::any_cast;
using cppmicroservices::Bundle;
using cppmicroservices::BundleContext;
using cppmicroservices::ServiceEvent;
using cppmicroservices::ServiceProperties;
using cppmicroservices::ServiceRegistration;
using cppmicroservices::service::component::runtime::ServiceComponentRuntime;
namespace dto = cppmicroservices::service::component::runtime::dto;

class Recorder final : public dsparity::IRecorder {
 public:
  void Record(const std::string& event) override {
    std::lock_guard<std::mutex> hold(mutex);
    events.push_back(event);
  }
  int Next(const std::string& name) override {
    std::lock_guard<std::mutex> hold(mutex);
    return ++numbers[name];
  }
  // The events of the component `name` since the last call, space-separated and without the
  // name: "activate bind:s1".
  std::string Take(const std::string& name) {
    std::lock_guard<std::mutex> hold(mutex);
    std::string taken;
    const std::string prefix = name + ".";
    std::vector<std::string> kept;
    for (auto& event : events) {
      if (event.rfind(prefix, 0) == 0) {
        taken += (taken.empty() ? "" : " ") + event.substr(prefix.size());
      } else {
        kept.push_back(std::move(event));
      }
    }
    events.swap(kept);
    return taken;
  }

 private:
  std::mutex mutex;  // guards events and numbers
  std::vector<std::string> events;
  std::map<std::string, int> numbers;
};

class Source final : public dsparity::ISource {
 public:
  explicit Source(std::string sourceName) : name(std::move(sourceName)) {}
  std::string Name() const override { return name; }

 private:
  const std::string name;
};

// Collects what is written to std::cerr while it lives.
class StderrCapture {
 public:
  StderrCapture() : old(std::cerr.rdbuf(buffer.rdbuf())) {}
  ~StderrCapture() { std::cerr.rdbuf(old); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  std::string Text() const { return buffer.str(); }

 private:
  std::stringstream buffer;
  std::streambuf* old;
};

const char* StateName(dto::ComponentState state) {
  switch (state) {
    case dto::ComponentState::UNSATISFIED_REFERENCE:
      return "UNSATISFIED_REFERENCE";
    case dto::ComponentState::SATISFIED:
      return "SATISFIED";
    case dto::ComponentState::ACTIVE:
      return "ACTIVE";
  }
  return "?";
}

class DsParity : public ::testing::Test {
 protected:
  void SetUp() override {
    recorderRegistration = context.RegisterService<dsparity::IRecorder>(recorder);
    host.install(DS_PATH).Start();
    auto scrRef = context.GetServiceReference<ServiceComponentRuntime>();
    ASSERT_TRUE(scrRef);
    scr = context.GetService(scrRef);
    // Notes the registrations and unregistrations of the components' own services.
    followerToken = context.AddServiceListener(
        [this](const ServiceEvent& event) {
          const auto name =
              any_cast<std::string>(event.GetServiceReference().GetProperty("component.name"));
          if (event.GetType() == ServiceEvent::SERVICE_REGISTERED) {
            recorder->Record(name.substr(name.rfind(':') + 1) + ".registered");
          } else if (event.GetType() == ServiceEvent::SERVICE_UNREGISTERING) {
            recorder->Record(name.substr(name.rfind(':') + 1) + ".unregistering");
          }
        },
        "(objectclass=dsparity::IFollower)");
    bundle = host.install(DS_PARITY_BUNDLE);
    bundle.Start();
  }

  void TearDown() override {
    context.RemoveListener(std::move(followerToken));
    scr.reset();
  }

  std::string State(const std::string& name) const {
    const auto description = scr->GetComponentDescriptionDTO(bundle, "dsparity::" + name);
    const auto configs = scr->GetComponentConfigurationDTOs(description);
    if (configs.size() != 1) {
      return "configurations: " + std::to_string(configs.size());
    }
    return StateName(configs.front().state);
  }

  ServiceRegistration<dsparity::ISource> AddSource(const std::string& group,
                                                   const std::string& name, int ranking) {
    return context.RegisterService<dsparity::ISource>(
        std::make_shared<Source>(name),
        ServiceProperties{{"group", group},
                          {cppmicroservices::Constants::SERVICE_RANKING, ranking}});
  }

  cppmicroservices::ServiceReference<dsparity::IProduct> Product(const std::string& name) const {
    BundleContext system = context;
    const auto refs =
        system.GetServiceReferences<dsparity::IProduct>("(component.name=dsparity::" + name + ")");
    return refs.empty() ? cppmicroservices::ServiceReference<dsparity::IProduct>() : refs.front();
  }

  qz::testing::RunningFramework host{qz::testing::RunningFramework::Publish::No};
  BundleContext context = host.context();
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  ServiceRegistration<dsparity::IRecorder> recorderRegistration;
  std::shared_ptr<ServiceComponentRuntime> scr;
  cppmicroservices::ListenerToken followerToken;
  Bundle bundle;
};

// One script for every cardinality and policy: sources of the component's own group come and
// go (s1 ranked 1, s2 ranked 5, s3 ranked 10, a source of another group that the target filter
// keeps out), and after each step the component has done exactly what the runtime did.
// Dynamic references rebind on the live object through its bind and unbind methods, its service
// staying registered; static ones end the configuration and start a new one. A service is only
// ever bound as null at activation, when an optional reference has none (the generated
// BindReferences hands the binder what the context locates, on both runtimes).
TEST_F(DsParity, ReferencesFollowTheirServicesByCardinalityAndPolicy) {
  struct Case {
    const char* component;
    // At the start, then after: s1 arrives, s2 arrives, an outsider arrives, s1 leaves, s3
    // arrives, s2 leaves, s3 leaves.
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {"Dyn01Greedy",
       {"registered bind:null activate", "bind:s1", "bind:s2 unbind:s1", "", "",
        "bind:s3 unbind:s2", "", "unbind:s3"}},
      {"Dyn01Reluctant",
       {"registered bind:null activate", "bind:s1", "", "", "bind:s2 unbind:s1", "",
        "bind:s3 unbind:s2", "unbind:s3"}},
      {"Dyn11Greedy",
       {"", "registered bind:s1 activate", "bind:s2 unbind:s1", "", "", "bind:s3 unbind:s2", "",
        "unregistering deactivate unbind:s3"}},
      {"Dyn11Reluctant",
       {"", "registered bind:s1 activate", "", "", "bind:s2 unbind:s1", "", "bind:s3 unbind:s2",
        "unregistering deactivate unbind:s3"}},
      {"Dyn0nGreedy",
       {"registered bind:null activate", "bind:s1", "bind:s2", "", "unbind:s1", "bind:s3",
        "unbind:s2", "unbind:s3"}},
      {"Dyn0nReluctant",
       {"registered bind:null activate", kDoubleBind ? "bind:s1 bind:s1" : "bind:s1", "bind:s2", "",
        "unbind:s1", "bind:s3", "unbind:s2", "unbind:s3"}},
      {"Dyn1nGreedy",
       {"", "registered bind:s1 activate", "bind:s2", "", "unbind:s1", "bind:s3", "unbind:s2",
        "unregistering deactivate unbind:s3"}},
      {"Dyn1nReluctant",
       {"", "registered bind:s1 activate", "bind:s2", "", "unbind:s1", "bind:s3", "unbind:s2",
        "unregistering deactivate unbind:s3"}},
      {"Static01Greedy",
       {"registered activate:", "unregistering deactivate: registered activate:s1",
        "unregistering deactivate:s1 registered activate:s2", "", "",
        "unregistering deactivate:s2 registered activate:s3", "",
        "unregistering deactivate:s3 registered activate:"}},
      {"Static01Reluctant", {"registered activate:", "", "", "", "", "", "", ""}},
      {"Static11Greedy",
       {"", "registered activate:s1", "unregistering deactivate:s1 registered activate:s2", "", "",
        "unregistering deactivate:s2 registered activate:s3", "", "unregistering deactivate:s3"}},
      {"Static11Reluctant",
       {"", "registered activate:s1", "", "", "unregistering deactivate:s1 registered activate:s2",
        "", "unregistering deactivate:s2 registered activate:s3", "unregistering deactivate:s3"}},
      {"Static0nGreedy",
       {"registered activate:", "unregistering deactivate: registered activate:s1",
        "unregistering deactivate:s1 registered activate:s2,s1", "",
        "unregistering deactivate:s2,s1 registered activate:s2",
        "unregistering deactivate:s2 registered activate:s3,s2",
        "unregistering deactivate:s3,s2 registered activate:s3",
        "unregistering deactivate:s3 registered activate:"}},
      {"Static0nReluctant", {"registered activate:", "", "", "", "", "", "", ""}},
      {"Static1nGreedy",
       {"", "registered activate:s1", "unregistering deactivate:s1 registered activate:s2,s1", "",
        "unregistering deactivate:s2,s1 registered activate:s2",
        "unregistering deactivate:s2 registered activate:s3,s2",
        "unregistering deactivate:s3,s2 registered activate:s3", "unregistering deactivate:s3"}},
      {"Static1nReluctant",
       {"", "registered activate:s1", "", "", "unregistering deactivate:s1 registered activate:s2",
        "", "unregistering deactivate:s2 registered activate:s3", "unregistering deactivate:s3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.component);
    const std::string group = c.component;
    std::vector<std::string> seen{recorder->Take(group)};
    auto s1 = AddSource(group, "s1", 1);
    seen.push_back(recorder->Take(group));
    auto s2 = AddSource(group, "s2", 5);
    seen.push_back(recorder->Take(group));
    auto outsider = AddSource("nobody", "outsider", 100);
    seen.push_back(recorder->Take(group));
    s1.Unregister();
    seen.push_back(recorder->Take(group));
    auto s3 = AddSource(group, "s3", 10);
    seen.push_back(recorder->Take(group));
    s2.Unregister();
    seen.push_back(recorder->Take(group));
    s3.Unregister();
    seen.push_back(recorder->Take(group));
    outsider.Unregister();
    EXPECT_EQ(seen, c.steps);
    EXPECT_EQ(recorder->Take(group), "");
  }
}

// A source whose properties change so that the target filter no longer matches it leaves the
// reference as if it had been unregistered; matching again, it returns.
TEST_F(DsParity, ADynamicReferenceFollowsItsTargetFilterThroughPropertyChanges) {
  auto s1 = AddSource("Dyn01Greedy", "s1", 1);
  auto s2 = AddSource("Dyn01Greedy", "s2", 0);
  EXPECT_EQ(recorder->Take("Dyn01Greedy"), "registered bind:null activate bind:s1");
  s1.SetProperties(ServiceProperties{{"group", std::string("elsewhere")}});
  EXPECT_EQ(recorder->Take("Dyn01Greedy"), "bind:s2 unbind:s1");
  s1.SetProperties(ServiceProperties{{"group", std::string("Dyn01Greedy")},
                                     {cppmicroservices::Constants::SERVICE_RANKING, 1}});
  EXPECT_EQ(recorder->Take("Dyn01Greedy"), "bind:s1 unbind:s2");
  EXPECT_EQ(State("Dyn01Greedy"), "ACTIVE");
}

// A bundle stop ends a dynamic component: its service goes first, then it is deactivated and
// the generated UnbindReferences hands the unbind method what the context locates, the first
// service bound. A start with services at hand binds what the context locates.
TEST_F(DsParity, BundleStopAndStartBindAndUnbindWhatTheContextLocates) {
  struct Case {
    const char* component;
    const char* stopped;  // after the first stop
    const char* restarted;
  };
  const Case cases[] = {
      {"Dyn0nGreedy", "unregistering deactivate unbind:s1", "registered bind:s2 activate"},
      {"Dyn1nReluctant", "unregistering deactivate unbind:s1", "registered bind:s2 activate"},
      {"Dyn01Reluctant", "unregistering deactivate unbind:s1", "registered bind:s2 activate"},
      {"Dyn11Greedy", "unregistering deactivate unbind:s2", "registered bind:s2 activate"},
  };
  std::vector<ServiceRegistration<dsparity::ISource>> sources;
  for (const auto& c : cases) {
    sources.push_back(AddSource(c.component, "s1", 1));
    sources.push_back(AddSource(c.component, "s2", 2));
    recorder->Take(c.component);
  }
  bundle.Stop();
  for (const auto& c : cases) {
    EXPECT_EQ(recorder->Take(c.component), c.stopped) << c.component;
  }
  bundle.Start();
  for (const auto& c : cases) {
    EXPECT_EQ(recorder->Take(c.component), c.restarted) << c.component;
  }
  bundle.Stop();
  for (const auto& c : cases) {
    EXPECT_EQ(recorder->Take(c.component), "unregistering deactivate unbind:s2") << c.component;
  }
}

// Losing a static mandatory reference ends a component whatever its dynamic ones hold; its
// return starts it again, bound to what is at hand.
TEST_F(DsParity, LosingAStaticReferenceEndsAComponentWithDynamicOnes) {
  auto s1 = AddSource("Dyn0nGreedy", "s1", 1);
  auto s2 = AddSource("Dyn0nGreedy", "s2", 2);
  recorder->Take("Dyn0nGreedy");
  recorderRegistration.Unregister();
  EXPECT_EQ(recorder->Take("Dyn0nGreedy"), "unregistering deactivate unbind:s1");
  EXPECT_EQ(State("Dyn0nGreedy"), "UNSATISFIED_REFERENCE");
  recorderRegistration = context.RegisterService<dsparity::IRecorder>(recorder);
  EXPECT_EQ(recorder->Take("Dyn0nGreedy"), "registered bind:s2 activate");
  s2.Unregister();
  EXPECT_EQ(recorder->Take("Dyn0nGreedy"), "unbind:s2");
}

// A creation that fails leaves the component's service registered and the component satisfied;
// the getter gets null, and every later get tries the creation again. A component without a
// factory fails on every get, and, having no references, is never "unsatisfied". This project's
// runtime says why on stderr, one line per failed attempt; the installed one says nothing there.
TEST_F(DsParity, FailedCreationsStaySatisfiedAndAreRetriedOnEveryGet) {
  struct Case {
    const char* component;
    std::vector<std::string> gets;  // what each of three gets records; "null" when null
  };
  const Case cases[] = {
      {"FlakyConstructor", {"null construct:1", "null construct:2", "construct:3 activate:3"}},
      {"FlakyActivate",
       {"null construct:1 activate:1 destroy:1", "null construct:2 activate:2 destroy:2",
        "construct:3 activate:3"}},
      {"NoFactory", {"null", "null", "null"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.component);
    EXPECT_EQ(State(c.component), "SATISFIED");
    std::vector<std::string> seen;
    for (int i = 0; i < 3; ++i) {
      const auto ref = Product(c.component);
      ASSERT_TRUE(ref) << "get " << i;
      StderrCapture capture;
      const auto product = context.GetService(ref);
      const std::string report = capture.Text();
      const std::string events = recorder->Take(c.component);
      seen.push_back(product ? events : "null" + (events.empty() ? "" : " " + events));
      EXPECT_EQ(State(c.component), product ? "ACTIVE" : "SATISFIED");
      const bool oneLine = report.rfind(
                               "DeclarativeServices: bundle ds_parity_bundle, component "
                               "dsparity::" +
                                   std::string(c.component) + ": ",
                               0) == 0 &&
                           report.find('\n') == report.size() - 1;
      if (kInstalledRuntime || product) {
        EXPECT_EQ(report, "");
      } else {
        EXPECT_TRUE(oneLine) << report;
      }
    }
    EXPECT_EQ(seen, c.gets);
  }
}

// An immediate component whose first creation fails stays registered; the next get creates it.
TEST_F(DsParity, AFailedImmediateComponentIsCreatedByTheNextGet) {
  EXPECT_EQ(recorder->Take("FlakyImmediate"), "construct:1");
  EXPECT_EQ(State("FlakyImmediate"), "SATISFIED");
  const auto ref = Product("FlakyImmediate");
  ASSERT_TRUE(ref);
  const auto product = context.GetService(ref);
  ASSERT_TRUE(product);
  EXPECT_EQ(product->Instance(), 2);
  EXPECT_EQ(recorder->Take("FlakyImmediate"), "construct:2 activate:2");
  EXPECT_EQ(State("FlakyImmediate"), "ACTIVE");
}

// A component whose constructor throws something that is not a std::exception fails as any
// other failed creation does: null for the getter, the runtime catches it, the next get tries
// again. (A plain ServiceFactory's such throw reaches the getter: that is the framework's rule.)
TEST_F(DsParity, ANonStandardThrowOfAComponentIsAFailedCreation) {
  const auto ref = Product("ThrowsNonStd");
  ASSERT_TRUE(ref);
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(context.GetService(ref)) << "get " << i;
  }
  EXPECT_EQ(recorder->Take("ThrowsNonStd"), "construct:1 construct:2");
  EXPECT_EQ(State("ThrowsNonStd"), "SATISFIED");
}

// service.scope says how the component's instances are shared: one for everybody, one per
// using bundle, or (through ServiceObjects) one per get. The components are described, and run,
// whatever their scope.
TEST_F(DsParity, ScopesShareInstancesAsTheyDeclare) {
  BundleContext own = bundle.GetBundleContext();
  struct Case {
    const char* component;
    const char* scope;
    bool perBundle;
  };
  const Case cases[] = {
      {"Singleton", "singleton", false},
      {"BundleScoped", "bundle", true},
      {"PrototypeScoped", "prototype", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.component);
    const auto description =
        scr->GetComponentDescriptionDTO(bundle, std::string("dsparity::") + c.component);
    EXPECT_EQ(description.scope, c.scope);
    const auto ref = Product(c.component);
    ASSERT_TRUE(ref);
    auto first = context.GetService(ref);
    auto again = context.GetService(ref);
    auto other = own.GetService(ref);
    ASSERT_TRUE(first && again && other);
    EXPECT_EQ(first, again);
    EXPECT_EQ(first->Instance(), 1);
    EXPECT_EQ(other->Instance(), c.perBundle ? 2 : 1);
    EXPECT_EQ(State(c.component), "ACTIVE");
    recorder->Take(c.component);
    // The last user of an instance gone, a per-bundle instance ends.
    first.reset();
    again.reset();
    EXPECT_EQ(recorder->Take(c.component), c.perBundle ? "deactivate:1 destroy:1" : "");
    other.reset();
    EXPECT_EQ(recorder->Take(c.component), c.perBundle ? "deactivate:2 destroy:2" : "");
  }
}

// An immediate bundle-scoped component is active before anybody uses it, with an instance of its
// own that lasts while its users' come and go.
TEST_F(DsParity, AnImmediateBundleScopedComponentKeepsAnInstanceOfItsOwn) {
  EXPECT_EQ(recorder->Take("BundleImmediate"), "construct:1 activate:1");
  EXPECT_EQ(State("BundleImmediate"), "ACTIVE");
  const auto ref = Product("BundleImmediate");
  ASSERT_TRUE(ref);
  auto product = context.GetService(ref);
  ASSERT_TRUE(product);
  EXPECT_EQ(product->Instance(), 2);
  EXPECT_EQ(recorder->Take("BundleImmediate"), "construct:2 activate:2");
  product.reset();
  EXPECT_EQ(recorder->Take("BundleImmediate"), "deactivate:2 destroy:2");
  EXPECT_EQ(State("BundleImmediate"), "ACTIVE");
  bundle.Stop();
  EXPECT_EQ(recorder->Take("BundleImmediate"), "deactivate:1 destroy:1");
}

// A factory's service has the scope given in its properties: the runtime registers every
// component through a factory, and a singleton component's service says "singleton".
TEST_F(DsParity, AComponentsServiceCarriesItsScope) {
  class Factory final : public cppmicroservices::ServiceFactory {
   public:
    cppmicroservices::InterfaceMapConstPtr GetService(
        const Bundle&, const cppmicroservices::ServiceRegistrationBase&) override {
      return nullptr;
    }
    void UngetService(const Bundle&, const cppmicroservices::ServiceRegistrationBase&,
                      const cppmicroservices::InterfaceMapConstPtr&) override {}
  };
  auto given = context.RegisterService<dsparity::ISource>(
      cppmicroservices::ToFactory(std::make_shared<Factory>()),
      ServiceProperties{{cppmicroservices::Constants::SERVICE_SCOPE, std::string("singleton")}});
  const Any kept = given.GetReference().GetProperty(cppmicroservices::Constants::SERVICE_SCOPE);
  given.Unregister();
  ASSERT_EQ(any_cast<std::string>(kept), "singleton")
      << "the framework keeps a scope given in the properties";
  for (const char* name : {"Singleton", "BundleScoped", "PrototypeScoped"}) {
    SCOPED_TRACE(name);
    const auto ref = Product(name);
    ASSERT_TRUE(ref);
    const auto scope =
        scr->GetComponentDescriptionDTO(bundle, std::string("dsparity::") + name).scope;
    EXPECT_EQ(any_cast<std::string>(ref.GetProperty(cppmicroservices::Constants::SERVICE_SCOPE)),
              scope);
  }
}

#ifdef DSPARITY_HAS_SERVICE_OBJECTS
TEST_F(DsParity, APrototypeComponentMakesAnInstancePerServiceObjectsGet) {
  const auto ref = Product("PrototypeScoped");
  ASSERT_TRUE(ref);
  auto objects = context.GetServiceObjects(ref);
  auto one = objects.GetService();
  auto two = objects.GetService();
  ASSERT_TRUE(one && two);
  EXPECT_NE(one, two);
  EXPECT_EQ(recorder->Take("PrototypeScoped"), "construct:1 activate:1 construct:2 activate:2");
  one.reset();
  EXPECT_EQ(recorder->Take("PrototypeScoped"), "deactivate:1 destroy:1");
}
#endif

}  // namespace
}  // namespace qz::parity
