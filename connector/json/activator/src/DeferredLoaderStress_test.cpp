// Arrivals, departures and first uses of overlapping deferred types on many threads at once.
// Bounded: a fixed number of services and uses; it ends when the threads do.
#include <atomic>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <foundation/log/severity_mask.h>

#include "DeferredLoaderFixture.h"

namespace connector::json {
namespace {

constexpr int kTypes = 24;
constexpr int kRegistrars = 8;
constexpr int kServicesPerRegistrar = 12;
constexpr int kUsers = 8;
constexpr int kPasses = 2;

std::string typeName(int i) {
  return "T" + std::to_string(i);
}

struct Slot {
  std::shared_ptr<TestDeferredService> service;
  cppmicroservices::ServiceRegistrationU registration;
  bool unregistered = false;
};

TEST_F(DeferredLoaderTest, ConcurrentArrivalsDeparturesAndFirstUses) {
  // Only warnings and errors: the debug records would only slow the run down.
  foundation::log::set_process_mask(foundation::log::severity::warning |
                                    foundation::log::severity::error);
  activate();
  std::atomic<bool> go{false};
  std::atomic<int> registrarsRunning{kRegistrars};
  std::vector<std::vector<Slot>> slots(kRegistrars);
  std::vector<std::thread> threads;

  for (int r = 0; r < kRegistrars; ++r) {
    threads.emplace_back([&, r] {
      std::mt19937 random(static_cast<unsigned>(r));
      while (!go.load()) {
        std::this_thread::yield();
      }
      for (int i = 0; i < kServicesPerRegistrar; ++i) {
        const int first = static_cast<int>(random() % kTypes);
        const std::vector<std::string> types = {typeName(first),
                                                typeName((first + 1 + r % 3) % kTypes)};
        std::vector<std::string> handlers;
        for (const std::string& type : types) {
          handlers.push_back("connector/v1/" + type);
        }
        Slot slot;
        slot.service = makeService(handlers);
        slot.registration = registerDeferred(slot.service, startTriggers(types), "");
        if (random() % 2 == 0) {
          std::this_thread::yield();
          slot.registration.Unregister();
          slot.unregistered = true;
        }
        slots[r].push_back(std::move(slot));
      }
      registrarsRunning.fetch_sub(1);
    });
  }
  std::atomic<int> reachedRealHandler{0};
  for (int u = 0; u < kUsers; ++u) {
    threads.emplace_back([&, u] {
      std::mt19937 random(static_cast<unsigned>(100 + u));
      while (!go.load()) {
        std::this_thread::yield();
      }
      // Users go on while services come and go, then a few passes more: on a slow or loaded
      // machine they might otherwise finish before the first arrival and prove nothing.
      for (int after = 0; after < kPasses;) {
        if (registrarsRunning.load() == 0) {
          ++after;
        }
        for (int t = 0; t < kTypes; ++t) {
          const std::string name =
              "connector/v1/" + typeName((t + static_cast<int>(random())) % kTypes);
          try {
            if (handlerOf(deserialize(name)) == name) {
              reachedRealHandler.fetch_add(1);
            }
          } catch (const std::invalid_argument&) {
            // Nothing registered under the name yet.
          } catch (const std::runtime_error&) {
            // Every service of the type left before it was loaded.
          }
        }
      }
    });
  }
  go.store(true);
  for (std::thread& thread : threads) {
    thread.join();
  }

  // No service was got twice; every record left in the table is of a service still registered
  // and is either untouched or was finished through another of its types.
  for (const auto& perRegistrar : slots) {
    for (const Slot& slot : perRegistrar) {
      EXPECT_LE(slot.service->activations(), 1);
    }
  }
  std::vector<std::shared_ptr<Access::Record>> untouched;
  for (const auto& [type, records] : Access::pending(*loader)) {
    for (const std::shared_ptr<Access::Record>& record : records) {
      EXPECT_TRUE(record->reference) << type << ": record of a service that left";
      const Access::Record::State state = Access::stateOf(*loader, *record);
      EXPECT_NE(state, Access::Record::State::Claimed) << type << ": claim not finished";
      if (state == Access::Record::State::Pending) {
        untouched.push_back(record);
      }
    }
  }

  // Using every type still pending loads each of its records exactly once.
  for (const auto& entry : Access::pending(*loader)) {
    Access::load(*loader, entry.first);
  }
  EXPECT_TRUE(Access::pending(*loader).empty());
  for (const std::shared_ptr<Access::Record>& record : untouched) {
    EXPECT_TRUE(isFinished(Access::stateOf(*loader, *record)));
  }
  for (const auto& perRegistrar : slots) {
    for (const Slot& slot : perRegistrar) {
      EXPECT_LE(slot.service->activations(), 1);
      if (!slot.unregistered) {
        bool wasPending = false;
        for (const auto& record : untouched) {
          wasPending = wasPending ||
                       record->reference == DeferredReference(slot.registration.GetReference());
        }
        if (wasPending) {
          EXPECT_EQ(slot.service->activations(), 1);
        }
      }
    }
  }
  EXPECT_GT(reachedRealHandler.load(), 0);
}

}  // namespace
}  // namespace connector::json
