// TypeRegistration on the running framework with real serializers: which serializer holds a
// bundle's types as serializers come and go, checked against a model after every step of a
// random sequence, and the invariant that survives serializers churning on another thread.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include <Poco/JSON/Object.h>
#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/Constants.h>
#include <cppmicroservices/ServiceFactory.h>
#include <cppmicroservices/ServiceInterface.h>
#include <cppmicroservices/ServiceRegistration.h>
#include <gtest/gtest.h>

#include <connector/Address.h>
#include <connector/Context.h>
#include <connector/Future.h>
#include <connector/Message.h>
#include <connector/ServiceProvider.h>
#include <connector/json/JsonSerializer.h>
#include <connector/json/JsonSerializerImpl.h>
#include <connector/json/TypeRegistration.h>
#include <qz/testing/RunningFramework.h>

namespace connector::json {
namespace {

using connector::json::JsonSerializer;
using connector::json::TypeHandlers;
using connector::json::TypeRegistration;

class Reading final : public connector::Message {
 public:
  connector::Future<std::unique_ptr<connector::Message>> deliverTo(
      std::shared_ptr<connector::ServiceProvider>, std::unique_ptr<connector::Message>&&,
      connector::Address&&, std::shared_ptr<connector::Context>&&) override {
    return connector::makeFailedFuture<std::unique_ptr<connector::Message>>(
        std::invalid_argument("readings are not delivered"));
  }
};

constexpr const char* kName = "test/reading";

std::vector<TypeHandlers> readingTypes() {
  return {{kName, typeid(Reading),
           [](const std::unique_ptr<connector::Message>&) {
             return Poco::JSON::Object::Ptr(new Poco::JSON::Object);
           },
           [](Poco::JSON::Object::Ptr) { return std::make_unique<Reading>(); }}};
}

bool holdsReading(JsonSerializer& serializer) {
  return !serializer.getNamesOfType(typeid(Reading)).empty();
}

// A serializer as the JSON bundle offers it, with a ranking of its own.
struct Offered {
  std::shared_ptr<connector::json::JsonSerializerImpl> serializer =
      std::make_shared<connector::json::JsonSerializerImpl>();
  cppmicroservices::ServiceRegistration<JsonSerializer> registration;
  int ranking = 0;
  long order = 0;  // registration order: the lower wins among equal rankings
  bool registered = false;
};

class Serializers {
 public:
  explicit Serializers(cppmicroservices::BundleContext bundleContext)
      : context(std::move(bundleContext)) {}

  // The framework outlives the serializers of one round.
  ~Serializers() {
    for (Offered* offered : present()) {
      remove(*offered);
    }
  }
  Serializers(const Serializers&) = delete;
  Serializers& operator=(const Serializers&) = delete;

  Offered& add(int ranking) {
    all.push_back(std::make_unique<Offered>());
    Offered& offered = *all.back();
    offered.ranking = ranking;
    offered.order = static_cast<long>(all.size());
    offered.registration = context.RegisterService<JsonSerializer>(
        offered.serializer, {{cppmicroservices::Constants::SERVICE_RANKING, ranking}});
    offered.registered = true;
    return offered;
  }

  void remove(Offered& offered) {
    offered.registration.Unregister();
    offered.registered = false;
  }

  std::vector<Offered*> present() {
    std::vector<Offered*> result;
    for (const auto& offered : all) {
      if (offered->registered) {
        result.push_back(offered.get());
      }
    }
    return result;
  }

  Offered* best() {
    Offered* found = nullptr;
    for (Offered* offered : present()) {
      if (found == nullptr || offered->ranking > found->ranking) {
        found = offered;
      }
    }
    return found;
  }

  cppmicroservices::BundleContext context;
  std::vector<std::unique_ptr<Offered>> all;
};

// Exactly `holder` (or none) holds the types, among every serializer ever offered.
void expectHeldBy(Serializers& serializers, const std::optional<TypeRegistration>& registration,
                  const Offered* holder) {
  for (const auto& offered : serializers.all) {
    EXPECT_EQ(holdsReading(*offered->serializer), offered.get() == holder)
        << "serializer " << offered->order << (offered->registered ? "" : " (gone)");
  }
  if (registration) {
    EXPECT_EQ(registration->serializer().get(), holder ? holder->serializer.get() : nullptr);
  }
}

struct Case {
  const char* name;
  std::vector<int> rankingsBefore;  // offered before the registration is made
  int expectedHolder;               // index into rankingsBefore, -1 for none
};

class TypeRegistrationStart : public ::testing::TestWithParam<Case> {};

TEST_P(TypeRegistrationStart, BindsTheBestRankedSerializerThereIs) {
  qz::testing::RunningFramework host(qz::testing::RunningFramework::Publish::No);
  Serializers serializers(host.context());
  for (int ranking : GetParam().rankingsBefore) {
    serializers.add(ranking);
  }
  std::optional<TypeRegistration> registration;
  registration.emplace(host.context(), readingTypes());
  const Offered* expected =
      GetParam().expectedHolder < 0 ? nullptr : serializers.all[GetParam().expectedHolder].get();
  expectHeldBy(serializers, registration, expected);
  registration.reset();
  expectHeldBy(serializers, registration, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, TypeRegistrationStart,
                         ::testing::Values(Case{"none", {}, -1}, Case{"one", {0}, 0},
                                           Case{"higher_ranking_wins", {0, 5, 2}, 1},
                                           Case{"equal_rankings_first_registered_wins", {3, 3}, 0}),
                         [](const ::testing::TestParamInfo<Case>& param) {
                           return std::string(param.param.name);
                         });

TEST(TypeRegistration, ReRegistersWithTheNextSerializerWhenItsOwnGoes) {
  qz::testing::RunningFramework host(qz::testing::RunningFramework::Publish::No);
  Serializers serializers(host.context());
  std::optional<TypeRegistration> registration;
  registration.emplace(host.context(), readingTypes());
  expectHeldBy(serializers, registration, nullptr);

  Offered& first = serializers.add(0);
  expectHeldBy(serializers, registration, &first);
  // Kept although a better one came.
  Offered& better = serializers.add(10);
  expectHeldBy(serializers, registration, &first);
  // Withdrawn from the one that goes, which the test still holds, as a host might.
  serializers.remove(first);
  expectHeldBy(serializers, registration, &better);
  serializers.remove(better);
  expectHeldBy(serializers, registration, nullptr);
  Offered& next = serializers.add(0);
  expectHeldBy(serializers, registration, &next);
  auto message =
      next.serializer->deserialize(kName, Poco::JSON::Object::Ptr(new Poco::JSON::Object));
  EXPECT_NE(dynamic_cast<Reading*>(message.get()), nullptr);
}

// A serializer that is a component: the real runtime changes its service's properties when it is
// first got, and the event of that change reaches the registration's listener on the very thread
// that is getting the service, while the registration is binding it.
class ActivatingFactory final : public cppmicroservices::ServiceFactory {
 public:
  cppmicroservices::InterfaceMapConstPtr GetService(
      const cppmicroservices::Bundle&, const cppmicroservices::ServiceRegistrationBase&) override {
    registration.SetProperties({{"state", std::string("active")}});
    return cppmicroservices::MakeInterfaceMap<JsonSerializer>(serializer);
  }
  void UngetService(const cppmicroservices::Bundle&,
                    const cppmicroservices::ServiceRegistrationBase&,
                    const cppmicroservices::InterfaceMapConstPtr&) override {}

  std::shared_ptr<connector::json::JsonSerializerImpl> serializer =
      std::make_shared<connector::json::JsonSerializerImpl>();
  cppmicroservices::ServiceRegistration<JsonSerializer> registration;
};

TEST(TypeRegistration, BindsASerializerWhoseServiceChangesAsItIsGot) {
  qz::testing::RunningFramework host(qz::testing::RunningFramework::Publish::No);
  auto factory = std::make_shared<ActivatingFactory>();
  factory->registration = host.context().RegisterService<JsonSerializer>(
      std::static_pointer_cast<cppmicroservices::ServiceFactory>(factory));
  std::optional<TypeRegistration> registration;
  registration.emplace(host.context(), readingTypes());
  EXPECT_EQ(registration->serializer().get(), factory->serializer.get());
  EXPECT_TRUE(holdsReading(*factory->serializer));
  registration.reset();
  EXPECT_FALSE(holdsReading(*factory->serializer));
  factory->registration.Unregister();
  // The factory and its registration hold each other.
  factory->registration = cppmicroservices::ServiceRegistration<JsonSerializer>();
}

// Random steps, each checked against the model: the registration holds the best serializer
// there was when it had to choose, and keeps it while it stays.
TEST(TypeRegistration, FollowsTheModelThroughRandomSteps) {
  const std::uint32_t seed = std::random_device()();
  std::cout << "seed " << seed << " (replay: set kReplay in " << __FILE__ << ")\n";
  constexpr std::uint32_t kReplay = 0;
  std::mt19937 random(kReplay != 0 ? kReplay : seed);
  SCOPED_TRACE("seed " + std::to_string(kReplay != 0 ? kReplay : seed));

  qz::testing::RunningFramework host(qz::testing::RunningFramework::Publish::No);
  Serializers serializers(host.context());
  std::optional<TypeRegistration> registration;
  Offered* holder = nullptr;  // the model
  for (int step = 0; step < 300 && !::testing::Test::HasFailure(); ++step) {
    const std::vector<Offered*> present = serializers.present();
    switch (random() % 4) {
      case 0: {
        Offered& offered = serializers.add(static_cast<int>(random() % 3));
        if (registration && holder == nullptr) {
          holder = &offered;
        }
        break;
      }
      case 1:
        if (!present.empty()) {
          Offered* leaving = present[random() % present.size()];
          serializers.remove(*leaving);
          if (holder == leaving) {
            holder = serializers.best();
          }
        }
        break;
      case 2:
        if (!registration) {
          registration.emplace(host.context(), readingTypes());
          holder = serializers.best();
        }
        break;
      default:
        registration.reset();
        holder = nullptr;
        break;
    }
    SCOPED_TRACE("step " + std::to_string(step));
    expectHeldBy(serializers, registration, holder);
  }
}

// Serializers come and go on one thread while registrations are made and dropped on another;
// once both stop, a registration holds exactly one serializer that is still there, or none when
// none is, and no other serializer, gone or not, keeps the types.
TEST(TypeRegistration, KeepsItsInvariantWhileSerializersChurnOnAnotherThread) {
  const std::uint32_t seed = std::random_device()();
  std::cout << "seed " << seed << "\n";
  SCOPED_TRACE("seed " + std::to_string(seed));
  qz::testing::RunningFramework host(qz::testing::RunningFramework::Publish::No);
  for (int round = 0; round < 20 && !::testing::Test::HasFailure(); ++round) {
    Serializers serializers(host.context());
    serializers.add(0);
    std::optional<TypeRegistration> registration;
    std::atomic<bool> churning{true};
    std::thread churn([&, roundSeed = seed + static_cast<std::uint32_t>(round)] {
      std::mt19937 random(roundSeed);
      for (int i = 0; i < 200; ++i) {
        const std::vector<Offered*> present = serializers.present();
        if (present.empty() || random() % 2 == 0) {
          serializers.add(static_cast<int>(random() % 3));
        } else {
          serializers.remove(*present[random() % present.size()]);
        }
      }
      churning = false;
    });
    std::mt19937 random(seed ^ 0x9e3779b9u);
    while (churning) {
      if (registration && random() % 2 == 0) {
        registration.reset();
      } else {
        registration.emplace(host.context(), readingTypes());
      }
    }
    churn.join();
    if (!registration) {
      registration.emplace(host.context(), readingTypes());
    }
    const std::shared_ptr<JsonSerializer> held = registration->serializer();
    const std::vector<Offered*> present = serializers.present();
    const auto holder = std::find_if(present.begin(), present.end(), [&](Offered* offered) {
      return offered->serializer.get() == held.get();
    });
    SCOPED_TRACE("round " + std::to_string(round));
    if (present.empty()) {
      EXPECT_EQ(held, nullptr);
    } else {
      ASSERT_NE(holder, present.end()) << "holds a serializer that is gone, or none";
    }
    expectHeldBy(serializers, registration, present.empty() ? nullptr : *holder);
  }
}

}  // namespace
}  // namespace connector::json
