// The deferred loader's costs: what an active loader adds to the arrival and departure of a
// deferred service, what a loaded type costs per deserialization against its handler alone, and
// how sixteen simultaneous first uses of one type fare against a single activation, and what one
// start trigger adds to the way to a component's first message, at 1k and at 100k triggers.
#include <JsonSerializationDeferredLoader.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <Poco/JSON/Object.h>
#include <benchmark/benchmark.h>
#include <cppmicroservices/Bundle.h>
#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/Framework.h>
#include <cppmicroservices/FrameworkEvent.h>
#include <cppmicroservices/FrameworkFactory.h>
#include <cppmicroservices/ServiceFactory.h>
#include <cppmicroservices/ServiceInterface.h>
#include <cppmicroservices/ServiceRegistration.h>

#include <connector/common/DeferredService.h>
#include <connector/json/JsonSerializerImpl.h>
#include <foundation/cppmicroservices/Framework.h>
#include <qz/testing/FakeComponentContext.h>
#include <qz/testing/StartTriggers.h>

#include "ratio.h"

namespace {

using connector::json::JsonSerializer;
using MessagePtr = JsonSerializer::MessagePtr;
using JsonPtr = JsonSerializer::JsonPtr;

// Only the four fields matter to these benchmarks, which convert the message from JSON and never
// deliver it; a delivery would throw.
struct Reading final : connector::Message {
  connector::Future<MessagePtr> deliverTo(std::shared_ptr<connector::ServiceProvider>, MessagePtr&&,
                                          connector::Address&&,
                                          std::shared_ptr<connector::Context>&&) override {
    throw std::logic_error("not delivered");
  }
  std::string sensor;
  std::string unit;
  double value = 0;
  int sequence = 0;
};

// A typical generated from-JSON function: read the members, build the message.
MessagePtr readingFromJson(JsonPtr object) {
  // getValue throws when a member is missing or does not convert, so the caller gets either a
  // complete message or an exception, and the half-filled one is freed by its unique_ptr.
  auto message = std::make_unique<Reading>();
  message->sensor = object->getValue<std::string>("sensor");
  message->unit = object->getValue<std::string>("unit");
  message->value = object->getValue<double>("value");
  message->sequence = object->getValue<int>("sequence");
  return message;
}

// The downcast is unchecked: message must be non-null and hold a Reading. BenchService keeps to
// this by registering the function together with typeid(Reading).
JsonPtr readingToJson(const MessagePtr& message) {
  const auto& reading = static_cast<const Reading&>(*message);
  JsonPtr object(new Poco::JSON::Object);
  object->set("sensor", reading.sensor);
  object->set("unit", reading.unit);
  object->set("value", reading.value);
  object->set("sequence", reading.sequence);
  return object;
}

// Builds a new object on each call. Both deserialization loops call it inside the timed iteration,
// so its cost weighs equally on the two sides of their ratio.
JsonPtr sampleReading() {
  JsonPtr object(new Poco::JSON::Object);
  object->set("sensor", std::string("boiler-temperature-7"));
  object->set("unit", std::string("celsius"));
  object->set("value", 71.25);
  object->set("sequence", 42);
  return object;
}

// Gives GetService an object to return under the DeferredService interface; the useful effect of
// an activation is the handlers it registers.
class Marker final : public connector::common::DeferredService {};

// A deferred service whose activation optionally takes a while and then registers its handlers.
class BenchService final : public cppmicroservices::ServiceFactory {
 public:
  // With an empty typeNames an activation registers nothing, which is enough where only arrivals
  // and departures are timed.
  BenchService(std::shared_ptr<JsonSerializer> target, std::vector<std::string> typeNames,
               std::chrono::milliseconds activation)
      : serializer(std::move(target)), names(std::move(typeNames)), activationTime(activation) {}
  // The framework calls this when a consumer asks for the service. The handlers are registered
  // before it returns, so whoever obtained the service can use the names in the serializer
  // straight away.
  cppmicroservices::InterfaceMapConstPtr GetService(
      const cppmicroservices::Bundle&, const cppmicroservices::ServiceRegistrationBase&) override {
    // Counted on entry, before the sleep, so that a second activation overlapping the first shows
    // up too.
    activations.fetch_add(1);
    if (activationTime.count() > 0) {
      std::this_thread::sleep_for(activationTime);
    }
    for (const std::string& name : names) {
      serializer->registerType(name, typeid(Reading), readingToJson, readingFromJson);
    }
    return cppmicroservices::MakeInterfaceMap<connector::common::DeferredService>(
        std::make_shared<Marker>());
  }
  // The handlers that GetService registered stay in the serializer when the service is released.
  void UngetService(const cppmicroservices::Bundle&,
                    const cppmicroservices::ServiceRegistrationBase&,
                    const cppmicroservices::InterfaceMapConstPtr&) override {}

  // Atomic because activations may run on the benchmark's user threads while the benchmark itself
  // reads the count.
  std::atomic<int> activations{0};

 private:
  std::shared_ptr<JsonSerializer> serializer;
  std::vector<std::string> names;
  std::chrono::milliseconds activationTime;
};

// The types go in without the prefix that serializer names carry: "bench.Reading" here belongs to
// "connector/v1/bench.Reading" there.
cppmicroservices::ServiceProperties deferredProperties(const std::vector<std::string>& types) {
  return {{"qz", qz::testing::startTriggers(types)},
          {"component.name", cppmicroservices::Any(std::string("bench.component"))}};
}

// A started framework published as the process-wide one, a serializer and, if asked, an active
// loader on it.
class Host {
 public:
  explicit Host(bool withLoader) {
    framework = std::make_shared<cppmicroservices::Framework>(
        cppmicroservices::FrameworkFactory().NewFramework());
    // The framework must be started before its bundle context is taken, and the loader, which
    // needs both that context and the serializer, comes last.
    framework->Start();
    foundation::cppmicroservices::setFramework(framework);
    context = framework->GetBundleContext();
    serializer = std::make_shared<connector::json::JsonSerializerImpl>();
    componentContext = std::make_shared<qz::testing::FakeComponentContext>(context);
    if (withLoader) {
      loader = std::make_shared<connector::json::JsonSerializationDeferredLoader>(serializer);
      loader->Activate(componentContext);
    }
  }
  // Takes things down in reverse: the loader is deactivated while the framework still runs and its
  // context is valid, and the process-wide framework is cleared before the stop. Stop only begins
  // the shutdown; WaitForStop with zero waits for its end without a time limit.
  ~Host() {
    if (loader) {
      loader->Deactivate(componentContext);
      loader.reset();
    }
    foundation::cppmicroservices::clearFramework();
    framework->Stop();
    framework->WaitForStop(std::chrono::milliseconds(0));
  }

  // The cast to ServiceFactory makes the map publish the service as a factory, so GetService runs
  // on demand. Without it, BenchService would be taken for an implementation of DeferredService,
  // which it is not.
  cppmicroservices::ServiceRegistrationU registerDeferred(
      const std::shared_ptr<BenchService>& service, const std::vector<std::string>& types) {
    return context.RegisterService(
        cppmicroservices::MakeInterfaceMap<connector::common::DeferredService>(
            std::static_pointer_cast<cppmicroservices::ServiceFactory>(service)),
        deferredProperties(types));
  }

  std::shared_ptr<cppmicroservices::Framework> framework;
  cppmicroservices::BundleContext context;
  std::shared_ptr<JsonSerializer> serializer;
  std::shared_ptr<qz::testing::FakeComponentContext> componentContext;
  std::shared_ptr<connector::json::JsonSerializationDeferredLoader> loader;
};

// No type is deserialized here, so the loop times just the registration and its withdrawal. The
// two callers differ in nothing but the loader, and their ratio is therefore its share.
void arrival(benchmark::State& state, bool withLoader) {
  Host host(withLoader);
  auto service = std::make_shared<BenchService>(host.serializer, std::vector<std::string>{},
                                                std::chrono::milliseconds(0));
  const std::vector<std::string> types = {"bench.Alpha", "bench.Beta", "bench.Gamma"};
  for (auto _ : state) {
    auto registration = host.registerDeferred(service, types);
    registration.Unregister();
  }
}

void BM_ArrivalWithLoader(benchmark::State& state) {
  arrival(state, true);
}
void BM_ArrivalWithoutLoader(benchmark::State& state) {
  arrival(state, false);
}

void BM_LoadedDeserialize(benchmark::State& state) {
  Host host(true);
  const std::string name = "connector/v1/bench.Reading";
  auto service = std::make_shared<BenchService>(host.serializer, std::vector<std::string>{name},
                                                std::chrono::milliseconds(0));
  auto registration = host.registerDeferred(service, {"bench.Reading"});
  host.serializer->deserialize(name, sampleReading());  // the first use loads the service
  // Checked before the loop, so that the timed calls meet a loaded type and no activation falls
  // into the measurement.
  if (service->activations.load() != 1) {
    state.SkipWithError("the deferred service was not loaded");
    return;
  }
  for (auto _ : state) {
    JsonPtr object = sampleReading();
    benchmark::DoNotOptimize(host.serializer->deserialize(name, std::move(object)));
  }
}

// The same work as the loop above without the lookup by name, so the ratio of the two shows what
// the serializer adds.
void BM_DirectHandler(benchmark::State& state) {
  for (auto _ : state) {
    JsonPtr object = sampleReading();
    benchmark::DoNotOptimize(readingFromJson(std::move(object)));
  }
}

constexpr int kUsers = 16;
// Long enough to outweigh thread wake-up: the limit of 1.1 in main leaves about 2 ms over one
// activation of 20 ms, while two activations in a row would take 40 ms, a ratio of 2.
constexpr std::chrono::milliseconds kActivationTime(20);
// The highest count that any single service reached, over all rounds.
std::atomic<int> maxActivations{0};

// Each iteration registers a fresh deferred type, then sixteen waiting threads use it at once;
// the time from their release until the last one has its message.
void BM_FirstUseConcurrent(benchmark::State& state) {
  Host host(true);
  int round = 0;
  for (auto _ : state) {
    // A new name each round, such as "bench.First0" and then "bench.First1", since a name used
    // before may already have its handlers.
    const std::string type = "bench.First" + std::to_string(round++);
    const std::string name = "connector/v1/" + type;
    auto service = std::make_shared<BenchService>(host.serializer, std::vector<std::string>{name},
                                                  kActivationTime);
    auto registration = host.registerDeferred(service, {type});

    // The threads capture these by reference, so they must all be joined before the iteration's
    // scope ends, also on the way to the break below.
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> users;
    for (int i = 0; i < kUsers; ++i) {
      users.emplace_back([&] {
        ready.fetch_add(1);
        while (!go.load()) {
          std::this_thread::yield();
        }
        // An exception leaving a thread's function would end the program, so it is counted here
        // and reported after the joins.
        try {
          benchmark::DoNotOptimize(host.serializer->deserialize(name, sampleReading()));
        } catch (...) {
          failures.fetch_add(1);
        }
      });
    }
    // Waits until all sixteen threads are spinning, which keeps thread creation out of the
    // measured time.
    while (ready.load() != kUsers) {
      std::this_thread::yield();
    }
    const auto start = std::chrono::steady_clock::now();
    go.store(true);
    for (std::thread& user : users) {
      user.join();
    }
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    if (failures.load() != 0) {
      state.SkipWithError("a first use failed");
      break;
    }
    // Raises the maximum if this round exceeded it; a failed exchange reloads seen and tries
    // again. With a maximum of 0 and one activation, 1 is stored; the next round's 1 is not
    // greater and changes nothing. A final 1 means no type was activated twice.
    int seen = maxActivations.load();
    while (service->activations.load() > seen &&
           !maxActivations.compare_exchange_weak(seen, service->activations.load())) {
    }
    registration.Unregister();
  }
  qz::bench::printLine("figure first_use_concurrent activations = " +
                       std::to_string(maxActivations.load()));
}

// One activation alone, as the service does it.
void BM_Activation(benchmark::State& state) {
  // Times a real sleep rather than assuming 20 ms, so that the scheduler's oversleeping counts on
  // both sides of the ratio.
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kActivationTime);
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
}

// A deferred component declaring state.range(0) message types arrives, its first message (of its
// last type) activates it and it leaves; the time per declared type. Linear in the number of
// triggers when the 100k case costs per trigger what the 1k case does. One round runs untimed
// first, so that both sizes are measured on memory the process already has: the first round of
// 100k triggers takes its tables' pages from the kernel, where later rounds reuse the ones freed.
void BM_FirstMessagePerTrigger(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  std::vector<std::string> types;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) {
    types.push_back("bench.Trigger" + std::to_string(i));
    names.push_back("connector/v1/" + types.back());
  }
  Host host(true);
  // One round's seconds, or a negative figure when the component was not activated once.
  const auto round = [&]() -> double {
    auto service =
        std::make_shared<BenchService>(host.serializer, names, std::chrono::milliseconds(0));
    const auto start = std::chrono::steady_clock::now();
    auto registration = host.registerDeferred(service, types);
    benchmark::DoNotOptimize(host.serializer->deserialize(names.back(), sampleReading()));
    registration.Unregister();
    const auto end = std::chrono::steady_clock::now();
    for (const std::string& name : names) {
      host.serializer->deregisterType(name);
    }
    return service->activations.load() == 1 ? std::chrono::duration<double>(end - start).count()
                                            : -1;
  };
  const bool warm = round() >= 0;
  for (auto _ : state) {
    const double seconds = warm ? round() : -1;
    if (seconds < 0) {
      state.SkipWithError("the first message did not activate the component once");
      break;
    }
    state.SetIterationTime(seconds / static_cast<double>(count));
  }
}

}  // namespace

// The least of repetitions: a busy machine only ever adds to a round, and not evenly to the two
// sizes' rounds, which run minutes apart.
double Least(const std::vector<double>& figures) {
  return *std::min_element(figures.begin(), figures.end());
}
BENCHMARK(BM_FirstMessagePerTrigger)
    ->Arg(1000)
    ->UseManualTime()
    ->Iterations(20)
    ->Repetitions(9)
    ->ComputeStatistics("min", Least)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_FirstMessagePerTrigger)
    ->Arg(100000)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(9)
    ->ComputeStatistics("min", Least)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ArrivalWithLoader);
BENCHMARK(BM_ArrivalWithoutLoader);
BENCHMARK(BM_LoadedDeserialize);
BENCHMARK(BM_DirectHandler);
BENCHMARK(BM_FirstUseConcurrent)->UseManualTime()->Iterations(20);
BENCHMARK(BM_Activation)->UseManualTime()->Iterations(20);

int main(int argc, char** argv) {
  return qz::bench::runWithRatios(
      argc, argv,
      {{"arrival_with_loader/arrival_without_loader", "BM_ArrivalWithLoader",
        "BM_ArrivalWithoutLoader", "<=", 3.0},
       {"loaded_deserialize/direct_handler", "BM_LoadedDeserialize", "BM_DirectHandler",
        "<=", 1.15},
       {"first_use_wall/activation", "BM_FirstUseConcurrent/iterations:20/manual_time",
        "BM_Activation/iterations:20/manual_time", "<=", 1.1},
       {"first_message_per_trigger_100k/1k",
        "BM_FirstMessagePerTrigger/100000/iterations:1/repeats:9/manual_time_min",
        "BM_FirstMessagePerTrigger/1000/iterations:20/repeats:9/manual_time_min", "<=", 1.5}});
}
