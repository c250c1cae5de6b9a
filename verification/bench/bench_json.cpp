// The JSON serializer's dispatch cost: deserialize by name against calling the from-JSON
// function itself, and how deserialize by name holds up when every core does it at once. Also
// what a registry change costs: one name's life (registered, replaced, removed) in a serializer
// holding 10,000 names against one holding 10, and the figures for filling, replacing and
// emptying a serializer of 2,500 and 5,000 names, the way a host with that many message types
// starts and stops; and what one registration the way the deferred loader makes it costs, in
// time and in allocations.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include <Poco/JSON/Object.h>
#include <benchmark/benchmark.h>

#include <connector/json/JsonSerializerImpl.h>

#include "ratio.h"

namespace {

// Allocations made on this thread, for the allocation counter below: one per thread, so that
// counting costs the parallel figures nothing.
thread_local long allocationsOnThisThread = 0;

void* allocate(std::size_t size) {
  ++allocationsOnThisThread;
  if (void* block = std::malloc(size != 0 ? size : 1)) {
    return block;
  }
  throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) {
  ++allocationsOnThisThread;
  const std::size_t align = static_cast<std::size_t>(alignment);
  // aligned_alloc wants a multiple of the alignment.
  if (void* block = std::aligned_alloc(align, (size + align - 1) / align * align)) {
    return block;
  }
  throw std::bad_alloc();
}

}  // namespace

// Every operator new of the program counts; all stay out of line, since g++ takes an inlined
// malloc() or free() beside a new-expression for a mismatch.
[[gnu::noinline]] void* operator new(std::size_t size) {
  return allocate(size);
}
[[gnu::noinline]] void* operator new[](std::size_t size) {
  return allocate(size);
}
[[gnu::noinline]] void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocateAligned(size, alignment);
}
[[gnu::noinline]] void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocateAligned(size, alignment);
}
[[gnu::noinline]] void operator delete(void* block) noexcept {
  std::free(block);
}
[[gnu::noinline]] void operator delete[](void* block) noexcept {
  std::free(block);
}
[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}
[[gnu::noinline]] void operator delete[](void* block, std::size_t) noexcept {
  std::free(block);
}
[[gnu::noinline]] void operator delete(void* block, std::align_val_t) noexcept {
  std::free(block);
}
[[gnu::noinline]] void operator delete[](void* block, std::align_val_t) noexcept {
  std::free(block);
}
[[gnu::noinline]] void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
  std::free(block);
}
[[gnu::noinline]] void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
  std::free(block);
}

namespace {

using connector::json::JsonSerializer;
using connector::json::JsonSerializerImpl;
using MessagePtr = JsonSerializer::MessagePtr;
using JsonPtr = JsonSerializer::JsonPtr;

const std::string kName = "connector/v1/bench.Greeting";

struct Greeting : connector::Message {
  explicit Greeting(std::string greeting) : text(std::move(greeting)) {}
  connector::Future<MessagePtr> deliverTo(std::shared_ptr<connector::ServiceProvider>, MessagePtr&&,
                                          connector::Address&&,
                                          std::shared_ptr<connector::Context>&&) override {
    throw std::logic_error("not delivered");
  }
  std::string text;
};

// What a typical generated deserializer does: read a member, build the message.
const JsonSerializer::FromJson kFromJson = [](JsonPtr o) -> MessagePtr {
  return std::make_unique<Greeting>(o->getValue<std::string>("text"));
};
const JsonSerializer::ToJson kToJson = [](const MessagePtr& m) {
  JsonPtr o(new Poco::JSON::Object);
  o->set("text", static_cast<const Greeting&>(*m).text);
  return o;
};

JsonPtr makeObject(const std::string& text) {
  JsonPtr o(new Poco::JSON::Object);
  o->set("text", text);
  return o;
}

// A registry the size of a real host's, so that the lookup is not into a one-entry table.
std::shared_ptr<JsonSerializerImpl> makeSerializer() {
  auto serializer = std::make_shared<JsonSerializerImpl>();
  for (int i = 0; i < 200; ++i) {
    serializer->registerTypeIfNotRegistered("connector/v1/bench.Other" + std::to_string(i), "",
                                            kToJson, kFromJson);
  }
  serializer->registerType(kName, typeid(Greeting), kToJson, kFromJson);
  return serializer;
}

void BM_DirectHandler(benchmark::State& state) {
  const JsonPtr object = makeObject("hello, world");
  for (auto _ : state) {
    MessagePtr m = kFromJson(object);
    benchmark::DoNotOptimize(m.get());
  }
}
BENCHMARK(BM_DirectHandler);

void BM_DeserializeByName(benchmark::State& state) {
  auto serializer = makeSerializer();
  const JsonPtr object = makeObject("hello, world");
  for (auto _ : state) {
    JsonPtr handle = object;  // the same copy of the handle that the direct call makes
    MessagePtr m = serializer->deserialize(kName, std::move(handle));
    benchmark::DoNotOptimize(m.get());
  }
}
BENCHMARK(BM_DeserializeByName);

std::shared_ptr<JsonSerializerImpl>& sharedSerializer() {
  static std::shared_ptr<JsonSerializerImpl> serializer = makeSerializer();
  return serializer;
}

// Figure: "per_thread_rate", deserializations per second of wall-clock time (UseRealTime) per
// thread: all threads' iterations over the run's real time, divided by the number of threads
// (kIsRate | kAvgThreads). Each thread works on its own object.
void BM_DeserializeParallel(benchmark::State& state) {
  JsonSerializerImpl& serializer = *sharedSerializer();
  const JsonPtr object = makeObject("thread " + std::to_string(state.thread_index()));
  for (auto _ : state) {
    JsonPtr handle = object;
    MessagePtr m = serializer.deserialize(kName, std::move(handle));
    benchmark::DoNotOptimize(m.get());
  }
  state.counters["per_thread_rate"] =
      benchmark::Counter(static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kAvgThreads);
}

// Reference for the figure above: the from-JSON function alone, on as many threads.
void BM_DirectParallel(benchmark::State& state) {
  const JsonPtr object = makeObject("thread " + std::to_string(state.thread_index()));
  for (auto _ : state) {
    MessagePtr m = kFromJson(object);
    benchmark::DoNotOptimize(m.get());
  }
  state.counters["per_thread_rate"] =
      benchmark::Counter(static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kAvgThreads);
}

// Distinct C++ types, as many as the largest figure below needs, so that each replacement binds
// its name to a type of its own the way real handlers do.
template <int I>
struct Tag {};

constexpr int kMaxTypes = 5000;

template <int... I>
std::array<const std::type_info*, sizeof...(I)> tagTypes(std::integer_sequence<int, I...>) {
  return {&typeid(Tag<I>)...};
}

const std::type_info& typeOf(int i) {
  static const auto types = tagTypes(std::make_integer_sequence<int, kMaxTypes>());
  return *types[static_cast<std::size_t>(i)];
}

std::string nameOf(int i) {
  return "connector/v1/bench.Type" + std::to_string(i);
}

// Fills `serializer` with `count` names the way the deferred loader does: by name and class
// name as text.
void declare(JsonSerializerImpl& serializer, int count) {
  for (int i = 0; i < count; ++i) {
    serializer.registerTypeIfNotRegistered(nameOf(i), "bench::Declared" + std::to_string(i),
                                           kToJson, kFromJson);
  }
}

// One name's whole life in a serializer holding `state.range(0)` others: declared, replaced by
// its real handler, removed.
void BM_RegisterReplaceRemove(benchmark::State& state) {
  auto serializer = std::make_shared<JsonSerializerImpl>();
  declare(*serializer, static_cast<int>(state.range(0)));
  const std::string name = "connector/v1/bench.Extra";
  for (auto _ : state) {
    serializer->registerTypeIfNotRegistered(name, "bench::Extra", kToJson, kFromJson);
    serializer->registerType(name, typeid(Greeting), kToJson, kFromJson);
    serializer->deregisterType(name);
  }
}
BENCHMARK(BM_RegisterReplaceRemove)->Arg(10)->Arg(10000);

// One registration the way the deferred loader makes it: a fresh name bound to a readable type
// name as text, into one serializer that fills up to 2,500 names. The names are made before the
// clock starts, and the serializer made and dropped outside it. Counters: "ns_per_insert" and
// "allocations_per_insert" (operator new calls on this thread, per registration).
void BM_DeclareFresh(benchmark::State& state) {
  constexpr int kCount = 2500;
  std::vector<std::string> names;
  std::vector<std::string> typeNames;
  for (int i = 0; i < kCount; ++i) {
    names.push_back(nameOf(i));
    typeNames.push_back("bench::Declared" + std::to_string(i));
  }
  double seconds = 0;
  long allocations = 0;
  for (auto _ : state) {
    auto serializer = std::make_shared<JsonSerializerImpl>();
    const long allocationsBefore = allocationsOnThisThread;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCount; ++i) {
      const auto at = static_cast<std::size_t>(i);
      serializer->registerTypeIfNotRegistered(names[at], typeNames[at], kToJson, kFromJson);
    }
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    allocations += allocationsOnThisThread - allocationsBefore;
    seconds += took;
    state.SetIterationTime(took);
    serializer.reset();
  }
  const double inserts = static_cast<double>(state.iterations()) * kCount;
  state.counters["ns_per_insert"] = seconds * 1e9 / inserts;
  state.counters["allocations_per_insert"] = static_cast<double>(allocations) / inserts;
}
BENCHMARK(BM_DeclareFresh)->UseManualTime()->Unit(benchmark::kMicrosecond);

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Figures: the best of a few rounds of declaring `count` names, replacing each by a handler of its
// own type, removing them by name; then of registering them by type and removing them by type,
// the way an eager host starts and stops. Run once, as its own figures.
void BM_FillReplaceEmpty(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  double best[5] = {1e300, 1e300, 1e300, 1e300, 1e300};
  const auto began = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (int round = 0; round < 3 && (round == 0 || millisecondsSince(began) < 2000); ++round) {
      double took[5];
      auto serializer = std::make_shared<JsonSerializerImpl>();
      auto start = std::chrono::steady_clock::now();
      declare(*serializer, count);
      took[0] = millisecondsSince(start);
      start = std::chrono::steady_clock::now();
      for (int i = 0; i < count; ++i) {
        serializer->registerType(nameOf(i), typeOf(i), kToJson, kFromJson);
      }
      took[1] = millisecondsSince(start);
      start = std::chrono::steady_clock::now();
      for (int i = 0; i < count; ++i) {
        serializer->deregisterType(nameOf(i));
      }
      took[2] = millisecondsSince(start);
      start = std::chrono::steady_clock::now();
      for (int i = 0; i < count; ++i) {
        serializer->registerType(nameOf(i), typeOf(i), kToJson, kFromJson);
      }
      took[3] = millisecondsSince(start);
      start = std::chrono::steady_clock::now();
      for (int i = 0; i < count; ++i) {
        serializer->deregisterType(typeOf(i));
      }
      took[4] = millisecondsSince(start);
      for (int f = 0; f < 5; ++f) {
        best[f] = std::min(best[f], took[f]);
      }
    }
  }
  const char* what[5] = {"declare", "replace", "remove", "register_by_type", "remove_by_type"};
  for (int f = 0; f < 5; ++f) {
    char line[128];
    std::snprintf(line, sizeof line, "figure %s_%d = %.2f ms", what[f], count, best[f]);
    qz::bench::printLine(line);
  }
}
BENCHMARK(BM_FillReplaceEmpty)->Arg(2500)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const int threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
  benchmark::RegisterBenchmark("BM_DeserializeParallel", BM_DeserializeParallel)
      ->Threads(1)
      ->UseRealTime();
  if (threads > 1) {
    benchmark::RegisterBenchmark("BM_DeserializeParallel", BM_DeserializeParallel)
        ->Threads(threads)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_DirectParallel", BM_DirectParallel)->Threads(1)->UseRealTime();
    benchmark::RegisterBenchmark("BM_DirectParallel", BM_DirectParallel)
        ->Threads(threads)
        ->UseRealTime();
  }
  const std::string parallel =
      "BM_DeserializeParallel/real_time/threads:" + std::to_string(threads);
  return qz::bench::runWithRatios(
      argc, argv,
      {
          {"deserialize_by_name/direct_handler", "BM_DeserializeByName", "BM_DirectHandler",
           "<=", 1.15},
          {"deserialize_parallel/1_thread", parallel, "BM_DeserializeParallel/real_time/threads:1",
           ">=", 0.8, "per_thread_rate"},
          {"register_10000/register_10", "BM_RegisterReplaceRemove/10000",
           "BM_RegisterReplaceRemove/10", "<=", 2.0},
      },
      {
          {"declare_fresh_2500_per_insert", "BM_DeclareFresh/manual_time", "ns_per_insert", "ns"},
          {"declare_fresh_2500_allocations_per_insert", "BM_DeclareFresh/manual_time",
           "allocations_per_insert"},
      });
}
