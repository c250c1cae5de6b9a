// Cost of a service event as the number of listeners for other interfaces grows: register and
// unregister one service with one matching listener, alone and beside 1000 listeners whose
// filters name other objectclass values. The index by objectclass should make them cost
// (almost) nothing.

#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/Framework.h>
#include <cppmicroservices/FrameworkFactory.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "ratio.h"

namespace bench_framework {
struct ITarget {
  virtual ~ITarget() = default;
};
struct Target final : ITarget {};
}  // namespace bench_framework

namespace {

void RegisterUnregister(benchmark::State& state, int otherListeners) {
  cppmicroservices::Framework fw = cppmicroservices::FrameworkFactory().NewFramework();
  fw.Start();
  cppmicroservices::BundleContext ctx = fw.GetBundleContext();
  long delivered = 0;
  std::vector<cppmicroservices::ListenerToken> tokens;
  tokens.push_back(
      ctx.AddServiceListener([&](cppmicroservices::ServiceEvent const&) { ++delivered; },
                             "(objectclass=bench_framework::ITarget)"));
  for (int i = 0; i < otherListeners; ++i) {
    tokens.push_back(
        ctx.AddServiceListener([](cppmicroservices::ServiceEvent const&) {},
                               "(objectclass=bench_framework::IOther" + std::to_string(i) + ")"));
  }
  auto service = std::make_shared<bench_framework::Target>();
  for (auto _ : state) {
    auto reg = ctx.RegisterService<bench_framework::ITarget>(service);
    reg.Unregister();
  }
  benchmark::DoNotOptimize(delivered);
  if (delivered != 2 * static_cast<long>(state.iterations())) {
    state.SkipWithError("the matching listener missed events");
  }
  fw.Stop();
}

void BM_Event1Listener(benchmark::State& state) {
  RegisterUnregister(state, 0);
}
void BM_Event1000OtherListeners(benchmark::State& state) {
  RegisterUnregister(state, 1000);
}

BENCHMARK(BM_Event1Listener);
BENCHMARK(BM_Event1000OtherListeners);

}  // namespace

int main(int argc, char** argv) {
  return qz::bench::runWithRatios(argc, argv,
                                  {{"event_1000_other_listeners/event_1_listener",
                                    "BM_Event1000OtherListeners", "BM_Event1Listener", "<=", 1.5}});
}
