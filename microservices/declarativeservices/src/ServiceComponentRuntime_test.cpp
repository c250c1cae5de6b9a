// The runtime's introspection service, seen the way a host sees it: through the public header,
// on a started framework with the runtime bundle and the introspection test bundle. The same
// program runs against this project's runtime and against an installed CppMicroServices.

#include "cppmicroservices/servicecomponent/runtime/ServiceComponentRuntime.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestInterfaces.h"
#include "cppmicroservices/Any.h"
#include "cppmicroservices/Bundle.h"
#include "cppmicroservices/BundleContext.h"
#include "cppmicroservices/Constants.h"
#include "cppmicroservices/Framework.h"
#include "cppmicroservices/FrameworkEvent.h"
#include "cppmicroservices/ServiceRegistration.h"
#include "introspection/Interfaces.h"
#include "qz/testing/RunningFramework.h"

namespace cppmicroservices::service::component::runtime {
namespace {

using cppmicroservices::Any;
using cppmicroservices::any_cast;
using cppmicroservices::Bundle;
using cppmicroservices::BundleContext;
using cppmicroservices::service::component::runtime::ServiceComponentRuntime;
namespace dto = cppmicroservices::service::component::runtime::dto;
using dto::ComponentState;

const std::string kAlpha = "introspection::Alpha";
const std::string kBeta = "introspection::Beta";
const std::string kBroken = "introspection::Broken";
const std::string kDormant = "introspection::Dormant";
const std::string kWaiting = "introspection::Waiting";

class Recorder final : public dstest::IRecorder {
 public:
  void Record(const std::string& event) override {
    std::lock_guard<std::mutex> hold(mutex);
    events.push_back(event);
  }
  int Count(const std::string& event) const {
    std::lock_guard<std::mutex> hold(mutex);
    return static_cast<int>(std::count(events.begin(), events.end(), event));
  }

 private:
  mutable std::mutex mutex;  // guards events
  std::vector<std::string> events;
};

class Source final : public dstest::ISource {
 public:
  std::string Name() const override { return "source"; }
};

const char* StateName(ComponentState state) {
  switch (state) {
    case ComponentState::UNSATISFIED_REFERENCE:
      return "UNSATISFIED_REFERENCE";
    case ComponentState::SATISFIED:
      return "SATISFIED";
    case ComponentState::ACTIVE:
      return "ACTIVE";
  }
  return "?";
}

unsigned long ServiceId(const cppmicroservices::ServiceReferenceBase& ref) {
  return static_cast<unsigned long>(
      any_cast<long>(ref.GetProperty(cppmicroservices::Constants::SERVICE_ID)));
}

// A reference of a configuration, by name: the ids of its services, and whether it is satisfied.
struct ReferenceState {
  bool satisfied = false;
  std::string target;
  std::vector<unsigned long> services;
};

std::map<std::string, ReferenceState> References(const dto::ComponentConfigurationDTO& config) {
  std::map<std::string, ReferenceState> refs;
  for (const auto& ref : config.satisfiedReferences) {
    EXPECT_EQ(refs.count(ref.name), 0u) << ref.name << " listed twice";
    auto& state = refs[ref.name];
    state.satisfied = true;
    state.target = ref.target;
    for (const auto& service : ref.boundServices) {
      state.services.push_back(service.id);
    }
  }
  for (const auto& ref : config.unsatisfiedReferences) {
    EXPECT_EQ(refs.count(ref.name), 0u) << ref.name << " listed twice";
    auto& state = refs[ref.name];
    state.target = ref.target;
    for (const auto& service : ref.targetServices) {
      state.services.push_back(service.id);
    }
  }
  return refs;
}

class ServiceComponentRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    recorderRegistration = context.RegisterService<dstest::IRecorder>(recorder);
    runtimeBundle = host.install(DS_PATH);
    runtimeBundle.Start();
    auto ref = context.GetServiceReference<ServiceComponentRuntime>();
    ASSERT_TRUE(ref);
    scr = context.GetService(ref);
    ASSERT_TRUE(scr);
    bundle = host.install(DS_TEST_INTROSPECTION);
    bundle.Start();
  }

  void TearDown() override { scr.reset(); }

  dto::ComponentDescriptionDTO Description(const std::string& name) const {
    auto description = scr->GetComponentDescriptionDTO(bundle, name);
    EXPECT_EQ(description.name, name);
    return description;
  }

  // The one configuration of an enabled component.
  dto::ComponentConfigurationDTO Configuration(const std::string& name) const {
    auto configs = scr->GetComponentConfigurationDTOs(Description(name));
    EXPECT_EQ(configs.size(), 1u) << name;
    return configs.empty() ? dto::ComponentConfigurationDTO{} : configs.front();
  }

  std::string State(const std::string& name) const { return StateName(Configuration(name).state); }

  unsigned long RecorderId() const { return ServiceId(recorderRegistration.GetReference()); }

  qz::testing::RunningFramework host{qz::testing::RunningFramework::Publish::No};
  BundleContext context = host.context();
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  cppmicroservices::ServiceRegistration<dstest::IRecorder> recorderRegistration;
  Bundle runtimeBundle;
  std::shared_ptr<ServiceComponentRuntime> scr;
  Bundle bundle;
};

TEST_F(ServiceComponentRuntimeTest, IsRegisteredByTheRuntimeBundleWhileItRuns) {
  auto ref = context.GetServiceReference<ServiceComponentRuntime>();
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref.GetBundle(), runtimeBundle);
  runtimeBundle.Stop();
  EXPECT_FALSE(context.GetServiceReference<ServiceComponentRuntime>());
  // A client that kept the service object past the runtime's stop finds nothing in it.
  EXPECT_TRUE(scr->GetComponentDescriptionDTOs().empty());
  EXPECT_EQ(scr->GetComponentDescriptionDTO(bundle, kAlpha).name, "");
  runtimeBundle.Start();
  EXPECT_TRUE(context.GetServiceReference<ServiceComponentRuntime>());
}

struct ExpectedReference {
  std::string name, interfaceName, cardinality, policyOption, target;
};

struct ExpectedDescription {
  std::string name;
  std::vector<std::string> interfaces;
  bool immediate;
  bool defaultEnabled;
  std::map<std::string, std::string> properties;  // as text
  std::vector<ExpectedReference> references;
};

TEST_F(ServiceComponentRuntimeTest, DescribesEachDeclaredComponentAsDeclared) {
  const ExpectedReference recorderRef{"Recorder", "dstest::IRecorder", "1..1", "reluctant", ""};
  // Sorted by name, as both runtimes list them (the manifest has another order).
  const std::vector<ExpectedDescription> expected = {
      {kAlpha,
       {"introspection::IAlpha"},
       false,
       true,
       {{"color", "red"}, {"weight", "3"}},
       {recorderRef}},
      {kBeta,
       {"introspection::IBeta", "dstest::IGreeter"},
       false,
       true,
       {},
       {recorderRef, {"Source", "dstest::ISource", "0..1", "greedy", "(kind=spare)"}}},
      {kBroken, {"introspection::IBroken"}, false, true, {}, {recorderRef}},
      {kDormant, {}, true, false, {}, {recorderRef}},
      {kWaiting,
       {},
       true,
       true,
       {},
       {recorderRef, {"Source", "dstest::ISource", "1..1", "reluctant", ""}}},
  };
  const auto descriptions = scr->GetComponentDescriptionDTOs({bundle});
  ASSERT_EQ(descriptions.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& want = expected[i];
    const auto& got = descriptions[i];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.implementationClass, want.name);
    EXPECT_EQ(got.serviceInterfaces, want.interfaces);
    EXPECT_EQ(got.immediate, want.immediate);
    EXPECT_EQ(got.defaultEnabled, want.defaultEnabled);
    EXPECT_EQ(got.scope, "singleton");
    EXPECT_EQ(got.activate, "Activate");
    EXPECT_EQ(got.deactivate, "Deactivate");
    EXPECT_EQ(got.modified, "Modified");
    EXPECT_EQ(got.bundle.id, static_cast<unsigned long>(bundle.GetBundleId()));
    EXPECT_EQ(got.bundle.symbolicName, "ds_test_introspection");
    EXPECT_EQ(got.bundle.state, static_cast<uint32_t>(Bundle::STATE_ACTIVE));
    EXPECT_EQ(got.bundle.version, "0.0.0");
    EXPECT_NE(got.bundle.lastModified, 0u);
    std::map<std::string, std::string> properties;
    for (const auto& entry : got.properties) {
      properties[entry.first] = entry.second.ToString();
    }
    EXPECT_EQ(properties, want.properties);
    ASSERT_EQ(got.references.size(), want.references.size());
    for (std::size_t r = 0; r < want.references.size(); ++r) {
      const auto& ref = got.references[r];
      EXPECT_EQ(ref.name, want.references[r].name);
      EXPECT_EQ(ref.interfaceName, want.references[r].interfaceName);
      EXPECT_EQ(ref.cardinality, want.references[r].cardinality);
      EXPECT_EQ(ref.policy, "static");
      EXPECT_EQ(ref.policyOption, want.references[r].policyOption);
      EXPECT_EQ(ref.target, want.references[r].target);
      EXPECT_EQ(ref.scope, "bundle");
      EXPECT_EQ(ref.bind + ref.unbind + ref.updated, "");
    }
    // The single lookup gives the same description.
    EXPECT_EQ(scr->GetComponentDescriptionDTO(bundle, want.name).implementationClass, want.name);
  }
  // The declared property keeps its type.
  EXPECT_EQ(any_cast<int>(descriptions[0].properties.at("weight")), 3);
  // Asking for every bundle finds the same components: the runtime itself declares none.
  std::vector<std::string> all;
  for (const auto& description : scr->GetComponentDescriptionDTOs()) {
    EXPECT_EQ(description.bundle.id, static_cast<unsigned long>(bundle.GetBundleId()));
    all.push_back(description.name);
  }
  EXPECT_EQ(all, (std::vector<std::string>{kAlpha, kBeta, kBroken, kDormant, kWaiting}));
  EXPECT_EQ(scr->GetComponentDescriptionDTO(bundle, "introspection::Nobody").name, "");
  EXPECT_TRUE(scr->GetComponentDescriptionDTOs({runtimeBundle}).empty());
}

// Descriptions come bundle by bundle in the order of the bundles asked for (by id when all
// are), each bundle's sorted by name; the bundle's declared version is shown.
TEST_F(ServiceComponentRuntimeTest, ListsEachActiveBundlesComponents) {
  auto seconds = [] {
    return static_cast<unsigned long>(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
  };
  const unsigned long beforeInstall = seconds();
  Bundle second = host.install(DS_TEST_INTROSPECTION_SECOND);
  const unsigned long afterInstall = seconds();
  second.Start();
  ASSERT_LT(bundle.GetBundleId(), second.GetBundleId());
  // A component named apart from its class is created through the factory its name gives.
  EXPECT_EQ(recorder->Count("Zeta.activate"), 1);
  const auto zeta = scr->GetComponentDescriptionDTO(second, "second::Zeta");
  EXPECT_EQ(zeta.implementationClass, "introspection::Zeta");
  EXPECT_EQ(zeta.bundle.version, "2.1.0");
  EXPECT_EQ(zeta.bundle.symbolicName, "ds_test_introspection_second");
  // Last modified: when it was installed, in seconds since the epoch.
  EXPECT_GE(zeta.bundle.lastModified, beforeInstall);
  EXPECT_LE(zeta.bundle.lastModified, afterInstall);
  EXPECT_EQ(StateName(scr->GetComponentConfigurationDTOs(zeta).at(0).state), std::string("ACTIVE"));
  EXPECT_EQ(scr->GetComponentDescriptionDTO(bundle, "second::Zeta").name, "");

  using Listed = std::vector<std::pair<unsigned long, std::string>>;
  auto list = [](const std::vector<dto::ComponentDescriptionDTO>& descriptions) {
    Listed listed;
    for (const auto& description : descriptions) {
      listed.emplace_back(description.bundle.id, description.name);
    }
    return listed;
  };
  const auto a = static_cast<unsigned long>(bundle.GetBundleId());
  const auto b = static_cast<unsigned long>(second.GetBundleId());
  const Listed firstThenSecond = {{a, kAlpha},        {a, kBeta},    {a, kBroken},
                                  {a, kDormant},      {a, kWaiting}, {b, "introspection::Eta"},
                                  {b, "second::Zeta"}};
  EXPECT_EQ(list(scr->GetComponentDescriptionDTOs()), firstThenSecond);
  const Listed secondThenFirst = {{b, "introspection::Eta"},
                                  {b, "second::Zeta"},
                                  {a, kAlpha},
                                  {a, kBeta},
                                  {a, kBroken},
                                  {a, kDormant},
                                  {a, kWaiting}};
  EXPECT_EQ(list(scr->GetComponentDescriptionDTOs({second, bundle})), secondThenFirst);
  // A restart does not move a bundle behind the others.
  bundle.Stop();
  EXPECT_EQ(list(scr->GetComponentDescriptionDTOs()),
            (Listed{{b, "introspection::Eta"}, {b, "second::Zeta"}}));
  bundle.Start();
  EXPECT_EQ(list(scr->GetComponentDescriptionDTOs()), firstThenSecond);
  // Starting and stopping do not modify a bundle.
  second.Stop();
  second.Start();
  EXPECT_EQ(scr->GetComponentDescriptionDTO(second, "second::Zeta").bundle.lastModified,
            zeta.bundle.lastModified);
}

TEST_F(ServiceComponentRuntimeTest, KnowsOnlyTheComponentsOfActiveBundles) {
  const auto alpha = Description(kAlpha);
  bundle.Stop();
  EXPECT_TRUE(scr->GetComponentDescriptionDTOs({bundle}).empty());
  EXPECT_TRUE(scr->GetComponentDescriptionDTOs().empty());
  EXPECT_EQ(scr->GetComponentDescriptionDTO(bundle, kAlpha).name, "");
  EXPECT_THROW(scr->IsComponentEnabled(alpha), std::out_of_range);
  EXPECT_THROW(scr->GetComponentConfigurationDTOs(alpha), std::out_of_range);

  bundle.Start();
  EXPECT_EQ(scr->GetComponentDescriptionDTOs({bundle}).size(), 5u);
  EXPECT_EQ(State(kAlpha), "SATISFIED");
}

// Both delayed components of the library are registered, but only the one a client asked for is
// created: the runtime's state tells them apart, which the library being loaded cannot.
TEST_F(ServiceComponentRuntimeTest, ShowsEachDelayedComponentActiveOnlyOnceCreated) {
  EXPECT_EQ(State(kAlpha), "SATISFIED");
  EXPECT_EQ(State(kBeta), "SATISFIED");
  auto alphaRef = context.GetServiceReference<introspection::IAlpha>();
  ASSERT_TRUE(alphaRef);
  auto alpha = context.GetService(alphaRef);
  ASSERT_TRUE(alpha);
  EXPECT_EQ(recorder->Count("Alpha.activate"), 1);
  EXPECT_EQ(State(kAlpha), "ACTIVE");
  EXPECT_EQ(State(kBeta), "SATISFIED");
  EXPECT_EQ(recorder->Count("Beta.activate"), 0);

  auto greeterRef = context.GetServiceReference<dstest::IGreeter>();
  ASSERT_TRUE(greeterRef);
  ASSERT_TRUE(context.GetService(greeterRef));
  EXPECT_EQ(State(kBeta), "ACTIVE");
}

TEST_F(ServiceComponentRuntimeTest, ConfigurationCarriesIdPropertiesAndBoundServices) {
  auto config = Configuration(kAlpha);
  EXPECT_EQ(config.description.name, kAlpha);
  EXPECT_EQ(config.description.bundle.id, static_cast<unsigned long>(bundle.GetBundleId()));
  EXPECT_EQ(any_cast<std::string>(config.properties.at("component.name")), kAlpha);
  EXPECT_EQ(any_cast<unsigned long>(config.properties.at("component.id")), config.id);
  EXPECT_EQ(any_cast<std::string>(config.properties.at("color")), "red");
  EXPECT_EQ(any_cast<int>(config.properties.at("weight")), 3);
  // The registered service names the same configuration.
  auto alphaRef = context.GetServiceReference<introspection::IAlpha>();
  ASSERT_TRUE(alphaRef);
  EXPECT_EQ(any_cast<unsigned long>(alphaRef.GetProperty("component.id")), config.id);

  auto refs = References(config);
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_TRUE(refs["Recorder"].satisfied);
  EXPECT_EQ(refs["Recorder"].services, std::vector<unsigned long>{RecorderId()});
  ASSERT_EQ(config.satisfiedReferences.size(), 1u);
  ASSERT_EQ(config.satisfiedReferences[0].boundServices.size(), 1u);
  const auto& recorderDto = config.satisfiedReferences[0].boundServices[0];
  EXPECT_EQ(recorderDto.bundle, 0u);  // registered by the test, i.e. the framework's context
  EXPECT_EQ(recorderDto.properties.at(cppmicroservices::Constants::OBJECTCLASS).ToString(),
            "[dstest::IRecorder]");

  // Once Alpha is created its bundle uses the recorder.
  ASSERT_TRUE(context.GetService(alphaRef));
  const auto active = Configuration(kAlpha);
  ASSERT_EQ(active.satisfiedReferences.size(), 1u);
  ASSERT_EQ(active.satisfiedReferences[0].boundServices.size(), 1u);
  EXPECT_EQ(active.satisfiedReferences[0].boundServices[0].usingBundles,
            std::vector<unsigned long>{static_cast<unsigned long>(bundle.GetBundleId())});

  // Every configuration has an id of its own.
  std::set<unsigned long> ids;
  for (const auto& name : {kAlpha, kBeta, kBroken, kWaiting}) {
    ids.insert(Configuration(name).id);
  }
  EXPECT_EQ(ids.size(), 4u);
}

TEST_F(ServiceComponentRuntimeTest, NamesTheReferenceThatKeepsAComponentUnsatisfied) {
  auto waiting = Configuration(kWaiting);
  EXPECT_EQ(StateName(waiting.state), std::string("UNSATISFIED_REFERENCE"));
  auto refs = References(waiting);
  EXPECT_TRUE(refs["Recorder"].satisfied);
  EXPECT_FALSE(refs["Source"].satisfied);
  EXPECT_TRUE(refs["Source"].services.empty());
  ASSERT_EQ(waiting.unsatisfiedReferences.size(), 1u);
  EXPECT_EQ(waiting.unsatisfiedReferences[0].name, "Source");

  // Beta's optional reference is satisfied without a service.
  auto betaRefs = References(Configuration(kBeta));
  EXPECT_TRUE(betaRefs["Source"].satisfied);
  EXPECT_TRUE(betaRefs["Source"].services.empty());
  EXPECT_EQ(betaRefs["Source"].target, "(kind=spare)");

  auto source = context.RegisterService<dstest::ISource>(std::make_shared<Source>(),
                                                         {{"kind", Any(std::string("spare"))}});
  const unsigned long sourceId = ServiceId(source.GetReference());
  EXPECT_EQ(recorder->Count("Waiting.activate"), 1);
  waiting = Configuration(kWaiting);
  EXPECT_EQ(StateName(waiting.state), std::string("ACTIVE"));
  EXPECT_TRUE(waiting.unsatisfiedReferences.empty());
  refs = References(waiting);
  EXPECT_TRUE(refs["Source"].satisfied);
  EXPECT_EQ(refs["Source"].services, std::vector<unsigned long>{sourceId});
  // Greedy: Beta takes the matching service as soon as it is there.
  EXPECT_EQ(References(Configuration(kBeta))["Source"].services,
            std::vector<unsigned long>{sourceId});

  source.Unregister();
  EXPECT_EQ(recorder->Count("Waiting.deactivate"), 1);
  waiting = Configuration(kWaiting);
  EXPECT_EQ(StateName(waiting.state), std::string("UNSATISFIED_REFERENCE"));
  ASSERT_EQ(waiting.unsatisfiedReferences.size(), 1u);
  EXPECT_EQ(waiting.unsatisfiedReferences[0].name, "Source");
}

// A creation that fails never shows as ACTIVE: the component stays SATISFIED, its service
// registered, and each request tries again.
TEST_F(ServiceComponentRuntimeTest, FailedCreationStaysSatisfiedAndIsRetried) {
  auto ref = context.GetServiceReference<introspection::IBroken>();
  ASSERT_TRUE(ref);
  EXPECT_EQ(context.GetService(ref), nullptr);
  EXPECT_EQ(recorder->Count("Broken.create"), 1);
  const auto config = Configuration(kBroken);
  EXPECT_EQ(StateName(config.state), std::string("SATISFIED"));
  EXPECT_TRUE(config.unsatisfiedReferences.empty());
  EXPECT_TRUE(context.GetServiceReference<introspection::IBroken>());
  EXPECT_EQ(context.GetService(ref), nullptr);
  EXPECT_EQ(recorder->Count("Broken.create"), 2);
  EXPECT_EQ(State(kBroken), "SATISFIED");
  // The other components of the bundle are not affected.
  EXPECT_EQ(State(kAlpha), "SATISFIED");
  auto alphaRef = context.GetServiceReference<introspection::IAlpha>();
  ASSERT_TRUE(alphaRef);
  EXPECT_TRUE(context.GetService(alphaRef));
  EXPECT_EQ(State(kAlpha), "ACTIVE");
}

TEST_F(ServiceComponentRuntimeTest, EnablesAndDisablesComponents) {
  const auto dormant = Description(kDormant);
  EXPECT_FALSE(scr->IsComponentEnabled(dormant));
  EXPECT_TRUE(scr->GetComponentConfigurationDTOs(dormant).empty());
  EXPECT_EQ(recorder->Count("Dormant.activate"), 0);

  scr->EnableComponent(dormant).get();
  EXPECT_TRUE(scr->IsComponentEnabled(dormant));
  EXPECT_EQ(recorder->Count("Dormant.activate"), 1);
  EXPECT_EQ(State(kDormant), "ACTIVE");
  // Its configuration is made now: its id is newer than those made at the bundle's start.
  const unsigned long dormantId = Configuration(kDormant).id;
  for (const auto& name : {kAlpha, kBeta, kBroken, kWaiting}) {
    EXPECT_LT(Configuration(name).id, dormantId) << name;
  }
  scr->EnableComponent(dormant).get();  // already enabled: nothing happens
  EXPECT_EQ(recorder->Count("Dormant.activate"), 1);
  EXPECT_EQ(Configuration(kDormant).id, dormantId);

  // Disabling an active component deactivates it and takes its service away.
  const auto alpha = Description(kAlpha);
  const unsigned long alphaId = Configuration(kAlpha).id;
  auto alphaRef = context.GetServiceReference<introspection::IAlpha>();
  ASSERT_TRUE(alphaRef);
  ASSERT_TRUE(context.GetService(alphaRef));
  scr->DisableComponent(alpha).get();
  EXPECT_FALSE(scr->IsComponentEnabled(alpha));
  EXPECT_EQ(recorder->Count("Alpha.deactivate"), 1);
  EXPECT_FALSE(context.GetServiceReference<introspection::IAlpha>());
  EXPECT_TRUE(scr->GetComponentConfigurationDTOs(alpha).empty());
  // Still described while disabled.
  EXPECT_EQ(scr->GetComponentDescriptionDTOs({bundle}).size(), 5u);
  scr->DisableComponent(alpha).get();
  EXPECT_EQ(recorder->Count("Alpha.deactivate"), 1);

  // Enabled again it is a new configuration, under a new id, which its service carries.
  scr->EnableComponent(alpha).get();
  alphaRef = context.GetServiceReference<introspection::IAlpha>();
  ASSERT_TRUE(alphaRef);
  const auto again = Configuration(kAlpha);
  EXPECT_EQ(StateName(again.state), std::string("SATISFIED"));
  EXPECT_GT(again.id, dormantId);
  EXPECT_NE(again.id, alphaId);
  EXPECT_EQ(any_cast<unsigned long>(alphaRef.GetProperty("component.id")), again.id);
  EXPECT_EQ(any_cast<unsigned long>(again.properties.at("component.id")), again.id);

  // A restart of the bundle brings back the declared enabled states.
  bundle.Stop();
  EXPECT_EQ(recorder->Count("Dormant.deactivate"), 1);
  bundle.Start();
  EXPECT_FALSE(scr->IsComponentEnabled(Description(kDormant)));
  EXPECT_TRUE(scr->IsComponentEnabled(Description(kAlpha)));
}

TEST_F(ServiceComponentRuntimeTest, RejectsDescriptionsItDoesNotKnow) {
  dto::ComponentDescriptionDTO unknownName = Description(kAlpha);
  unknownName.name = "introspection::Nobody";
  dto::ComponentDescriptionDTO unknownBundle = Description(kAlpha);
  unknownBundle.bundle.id = 9999;
  // A started bundle, but one that declares no components: a component is looked for in its own
  // bundle only.
  dto::ComponentDescriptionDTO otherBundle = Description(kAlpha);
  otherBundle.bundle.id = static_cast<unsigned long>(runtimeBundle.GetBundleId());
  for (const auto& description : {unknownName, unknownBundle, otherBundle}) {
    SCOPED_TRACE(description.name + " in bundle " + std::to_string(description.bundle.id));
    EXPECT_THROW(scr->IsComponentEnabled(description), std::out_of_range);
    EXPECT_THROW(scr->GetComponentConfigurationDTOs(description), std::out_of_range);
    EXPECT_THROW(scr->EnableComponent(description).get(), std::out_of_range);
    EXPECT_THROW(scr->DisableComponent(description).get(), std::out_of_range);
  }
  EXPECT_TRUE(scr->IsComponentEnabled(Description(kAlpha)));
}

// Hosts look at components from their own threads while services come and go and components
// are switched on and off; every snapshot must be whole.
TEST_F(ServiceComponentRuntimeTest, SnapshotsStayWholeWhileComponentsChange) {
  std::atomic<bool> done{false};
  std::atomic<int> snapshots{0};
  std::mutex thrownMutex;  // guards thrown
  std::vector<std::string> thrown;
  auto look = [&] {
    for (const auto& description : scr->GetComponentDescriptionDTOs({bundle})) {
      for (const auto& config : scr->GetComponentConfigurationDTOs(description)) {
        EXPECT_EQ(config.description.name, description.name);
        EXPECT_EQ(config.satisfiedReferences.size() + config.unsatisfiedReferences.size(),
                  description.references.size());
#if !QZ_INSTALLED_RUNTIME
        // CppMicroServices reads a configuration's references apart from its state, so while
        // services come and go it may show an ACTIVE configuration with a reference
        // unsatisfied. This runtime takes both from one snapshot and must not.
        if (config.state != ComponentState::UNSATISFIED_REFERENCE) {
          EXPECT_TRUE(config.unsatisfiedReferences.empty()) << description.name;
        }
#endif
      }
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      while (!done.load()) {
        try {
          look();
        } catch (const std::exception& e) {
          std::lock_guard<std::mutex> hold(thrownMutex);
          thrown.push_back(e.what());
        }
        ++snapshots;
      }
    });
  }
  std::atomic<bool> toggled{false};
  std::thread toggler([&] {
    const auto alpha = Description(kAlpha);
    for (int i = 0; i < 40; ++i) {
      scr->DisableComponent(alpha).get();
      scr->EnableComponent(alpha).get();
    }
    toggled = true;
  });
  // Creations of Alpha race with its configurations being replaced.
  std::thread getter([&] {
    while (!toggled.load()) {
      try {
        if (auto ref = context.GetServiceReference<introspection::IAlpha>()) {
          context.GetService(ref);
        }
      } catch (const std::invalid_argument&) {
        // CppMicroServices refuses a reference whose service left after the lookup.
      }
    }
  });
  std::thread churn([&] {
    for (int i = 0; i < 40; ++i) {
      auto reg = context.RegisterService<dstest::ISource>(std::make_shared<Source>(),
                                                          {{"kind", Any(std::string("spare"))}});
      reg.Unregister();
    }
  });
  toggler.join();
  getter.join();
  churn.join();
  while (snapshots.load() < 4) {
    std::this_thread::yield();
  }
  done = true;
  for (auto& thread : threads) {
    thread.join();
  }
  for (const auto& what : thrown) {
    std::cout << "thrown: " << what << "\n";
  }
#if !QZ_INSTALLED_RUNTIME
  // CppMicroServices may throw std::invalid_argument("invalid bundle") when a service it
  // describes leaves meanwhile; this runtime leaves such a service out.
  EXPECT_TRUE(thrown.empty());
#endif
  EXPECT_EQ(State(kWaiting), "UNSATISFIED_REFERENCE");
  EXPECT_TRUE(scr->IsComponentEnabled(Description(kAlpha)));
  // Alpha's last configuration is the one registered, and only it may be active.
  const auto alpha = Configuration(kAlpha);
  auto alphaRef = context.GetServiceReference<introspection::IAlpha>();
  ASSERT_TRUE(alphaRef);
  EXPECT_EQ(any_cast<unsigned long>(alphaRef.GetProperty("component.id")), alpha.id);
  EXPECT_EQ(recorder->Count("Alpha.activate") - recorder->Count("Alpha.deactivate"),
            alpha.state == ComponentState::ACTIVE ? 1 : 0);
  EXPECT_EQ(recorder->Count("Waiting.activate"), recorder->Count("Waiting.deactivate"));
}

}  // namespace
}  // namespace cppmicroservices::service::component::runtime
