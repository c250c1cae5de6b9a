// The JSON serializer's dispatch cost: deserialize by name against calling the from-JSON
// function itself, and how deserialize by name holds up when every core does it at once.
#include <connector/json/JsonSerializerImpl.h>

#include <benchmark/benchmark.h>

#include <Poco/JSON/Object.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "ratio.h"

namespace {

using connector::json::JsonSerializer;
using connector::json::JsonSerializerImpl;
using MessagePtr = JsonSerializer::MessagePtr;
using JsonPtr = JsonSerializer::JsonPtr;

const std::string kName = "connector/v1/bench.Greeting";

struct Greeting : connector::Message {
  explicit Greeting(std::string text) : text(std::move(text)) {}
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
      });
}
