// How much a refused delivery costs: an already failed connector future against the standard
// library's promise and future carrying the same exception. Both sides build the exception from
// one std::runtime_error made outside the loop, and create and destroy everything per iteration.
#include <exception>
#include <future>
#include <memory>
#include <stdexcept>

#include <benchmark/benchmark.h>

#include "connector/Future.h"
#include "connector/Message.h"
#include "ratio.h"

namespace {

using Reply = std::unique_ptr<connector::Message>;

void BM_FailedFuture(benchmark::State& state) {
  const std::runtime_error error("Service exists but is not running.");
  for (auto _ : state) {
    connector::Future<Reply> future = connector::makeFailedFuture<Reply>(error);
    benchmark::DoNotOptimize(future);
  }
}
BENCHMARK(BM_FailedFuture);

void BM_StdPromise(benchmark::State& state) {
  const std::runtime_error error("Service exists but is not running.");
  for (auto _ : state) {
    std::promise<Reply> promise;
    promise.set_exception(std::make_exception_ptr(error));
    std::future<Reply> future = promise.get_future();
    benchmark::DoNotOptimize(future);
  }
}
BENCHMARK(BM_StdPromise);

}  // namespace

int main(int argc, char** argv) {
  return qz::bench::runWithRatios(
      argc, argv, {{"failed_future/std_promise", "BM_FailedFuture", "BM_StdPromise", "<=", 0.25}});
}
