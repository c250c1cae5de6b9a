// The framework's costs that grow with what it holds:
// - a service event beside 1000 listeners for other interfaces (the objectclass index should make
//   them cost almost nothing);
// - unregistering N services one by one and stopping a framework holding N services: per service
//   about the same at 100,000 as at 25,000 (both past the cache, where a record is a miss each);
// - installing a bundle whose library is 64 MiB against one of 50 KB: only the headers, the
//   resource section and the manifest are read;
// - stopping a bundle of N components (each one listener on a shared interface and one service
//   of another, removed one by one as the Declarative Services runtime does, then the bundle
//   stopped): per component about the same at 40,000 as at 10,000, from cold caches;
// - stopping a framework of N started bundles, each with such a listener and service: per bundle
//   about the same at 8000 as at 2000, likewise;
// - property lookups, filtered lookups over N services and filtered listeners on one interface,
//   to compare with another build of the framework (the program builds against both).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <cppmicroservices/Bundle.h>
#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/Constants.h>
#include <cppmicroservices/Framework.h>
#include <cppmicroservices/FrameworkEvent.h>
#include <cppmicroservices/FrameworkFactory.h>
#include <cppmicroservices/ServiceEvent.h>

#include "ratio.h"

namespace bench_framework {
struct ITarget {
  virtual ~ITarget() = default;
};
struct Target final : ITarget {};
// What components and bundles provide in the stop benches: not what they listen for, so that
// the figures hold the framework's bookkeeping and not deliveries every listener must get.
struct IProvided {
  virtual ~IProvided() = default;
};
struct Provided final : IProvided {};
}  // namespace bench_framework

namespace {

using bench_framework::ITarget;
using cppmicroservices::BundleContext;
using cppmicroservices::Framework;
using cppmicroservices::ServiceProperties;
using cppmicroservices::ServiceRegistration;

class Running {
 public:
  Running() : fw(cppmicroservices::FrameworkFactory().NewFramework()) { fw.Start(); }
  ~Running() { Stop(); }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  BundleContext Context() { return fw.GetBundleContext(); }
  void Stop() {
    fw.Stop();
    fw.WaitForStop(std::chrono::milliseconds::zero());
  }

 private:
  Framework fw;
};

void RegisterUnregister(benchmark::State& state, int otherListeners) {
  Running fw;
  BundleContext ctx = fw.Context();
  long delivered = 0;
  std::vector<cppmicroservices::ListenerToken> tokens;
  tokens.push_back(
      ctx.AddServiceListener([&](const cppmicroservices::ServiceEvent&) { ++delivered; },
                             "(objectclass=bench_framework::ITarget)"));
  for (int i = 0; i < otherListeners; ++i) {
    tokens.push_back(
        ctx.AddServiceListener([](const cppmicroservices::ServiceEvent&) {},
                               "(objectclass=bench_framework::IOther" + std::to_string(i) + ")"));
  }
  auto service = std::make_shared<bench_framework::Target>();
  for (auto _ : state) {
    auto reg = ctx.RegisterService<ITarget>(service);
    reg.Unregister();
  }
  benchmark::DoNotOptimize(delivered);
  if (delivered != 2 * static_cast<long>(state.iterations())) {
    state.SkipWithError("the matching listener missed events");
  }
}

void BM_Event1Listener(benchmark::State& state) {
  RegisterUnregister(state, 0);
}
void BM_Event1000OtherListeners(benchmark::State& state) {
  RegisterUnregister(state, 1000);
}
BENCHMARK(BM_Event1Listener);
BENCHMARK(BM_Event1000OtherListeners);

std::vector<ServiceRegistration<ITarget>> RegisterMany(BundleContext& ctx, int n) {
  auto service = std::make_shared<bench_framework::Target>();
  std::vector<ServiceRegistration<ITarget>> regs;
  regs.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    regs.push_back(ctx.RegisterService<ITarget>(service, ServiceProperties{{"index", i}}));
  }
  return regs;
}

// Time per service, so that runs over different N compare directly. Wall time: a framework may
// do its work on threads of its own.
void PerService(benchmark::State& state, std::int64_t services) {
  state.counters["per_service"] = benchmark::Counter(
      static_cast<double>(services), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Unregistering N services one by one, in the order they came.
void BM_UnregisterEach(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Running fw;
  BundleContext ctx = fw.Context();
  for (auto _ : state) {
    state.PauseTiming();
    auto regs = RegisterMany(ctx, n);
    state.ResumeTiming();
    for (auto& reg : regs) {
      reg.Unregister();
    }
    // Freeing the caller's handles, and with them the records, is the caller's cost.
    state.PauseTiming();
    regs.clear();
    state.ResumeTiming();
  }
  PerService(state, state.iterations() * n);
}

// Sizes past the last level cache, where each service's record is a miss whatever the
// framework does: the per-service cost is then flat if unregistration is linear.
BENCHMARK(BM_UnregisterEach)
    ->Arg(25000)
    ->Iterations(4)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnregisterEach)
    ->Arg(100000)
    ->Iterations(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Stopping a framework that holds N services.
void BM_FrameworkStop(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto fw = std::make_unique<Running>();
    BundleContext ctx = fw->Context();
    RegisterMany(ctx, n);
    state.ResumeTiming();
    fw->Stop();
    state.PauseTiming();
    fw.reset();
    state.ResumeTiming();
  }
  PerService(state, state.iterations() * n);
}
BENCHMARK(BM_FrameworkStop)
    ->Arg(25000)
    ->Iterations(4)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameworkStop)
    ->Arg(100000)
    ->Iterations(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A property of one reference, as a filter or a caller reads it.
void BM_GetProperty(benchmark::State& state) {
  Running fw;
  BundleContext ctx = fw.Context();
  auto reg = ctx.RegisterService<ITarget>(
      std::make_shared<bench_framework::Target>(),
      ServiceProperties{{"index", 7}, {"name", std::string("alpha")}, {"Connector.Kind", 1.5}});
  auto ref = reg.GetReference();
  for (auto _ : state) {
    benchmark::DoNotOptimize(ref.GetProperty("index"));
  }
}
BENCHMARK(BM_GetProperty);

// One filtered lookup over N services of an interface, one of which matches.
void BM_FilterLookup(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Running fw;
  BundleContext ctx = fw.Context();
  auto regs = RegisterMany(ctx, n);
  const std::string filter = "(index=" + std::to_string(n / 2) + ")";
  for (auto _ : state) {
    auto refs = ctx.GetServiceReferences<ITarget>(filter);
    if (refs.size() != 1) {
      state.SkipWithError("the lookup did not find its one service");
      break;
    }
  }
  PerService(state, state.iterations() * n);
}
BENCHMARK(BM_FilterLookup)->Arg(100)->Arg(10000);

// A service event on an interface with N listeners, each with its own filter on a property.
void BM_FilteredListeners(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Running fw;
  BundleContext ctx = fw.Context();
  long delivered = 0;
  std::vector<cppmicroservices::ListenerToken> tokens;
  for (int i = 0; i < n; ++i) {
    tokens.push_back(ctx.AddServiceListener(
        [&](const cppmicroservices::ServiceEvent&) { ++delivered; },
        "(&(objectclass=bench_framework::ITarget)(index>=" + std::to_string(i) + "))"));
  }
  auto service = std::make_shared<bench_framework::Target>();
  for (auto _ : state) {
    auto reg = ctx.RegisterService<ITarget>(service, ServiceProperties{{"index", 0}});
    reg.Unregister();
  }
  benchmark::DoNotOptimize(delivered);
  if (delivered != 2 * static_cast<long>(state.iterations())) {
    state.SkipWithError("the listener with index>=0 missed events");
  }
}
BENCHMARK(BM_FilteredListeners)->Arg(100);

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The bundle with zeros between its sections and its section header table up to `size` bytes,
// the way debug information makes a library big: the table moves to the end of the file.
std::string Padded(const std::string& library, std::size_t size) {
  std::uint64_t shoff = 0;
  for (int i = 0; i < 8; ++i) {
    shoff |= static_cast<std::uint64_t>(static_cast<unsigned char>(library[0x28 + i])) << (8 * i);
  }
  const std::size_t padding = size - library.size();
  std::string padded =
      library.substr(0, shoff) + std::string(padding, '\0') + library.substr(shoff);
  for (int i = 0; i < 8; ++i) {
    padded[0x28 + i] = static_cast<char>(((shoff + padding) >> (8 * i)) & 0xFF);
  }
  return padded;
}

// The 64 MiB copy, written once per run and removed at exit.
class BigBundle {
 public:
  BigBundle() {
    const char* dir = std::getenv("TMPDIR");
    path = std::string(dir != nullptr && dir[0] != '\0' ? dir : "/tmp") +
           "/qz_bench_install_64mib_" + std::to_string(::getpid()) + ".so";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << Padded(ReadAll(QZ_BENCH_INSTALL_BUNDLE), std::size_t{64} << 20);
  }
  ~BigBundle() { std::remove(path.c_str()); }
  BigBundle(const BigBundle&) = delete;
  BigBundle& operator=(const BigBundle&) = delete;
  const std::string& Path() const { return path; }

 private:
  std::string path;
};

void Install(benchmark::State& state, const std::string& path) {
  Running fw;
  BundleContext ctx = fw.Context();
  for (auto _ : state) {
    auto bundles = ctx.InstallBundles(path);
    if (bundles.size() != 1) {
      state.SkipWithError("the bundle did not install");
      break;
    }
    bundles.front().Uninstall();
  }
}

void BM_Install50KB(benchmark::State& state) {
  Install(state, QZ_BENCH_INSTALL_BUNDLE);
}
void BM_Install64MiB(benchmark::State& state) {
  static const BigBundle big;
  Install(state, big.Path());
}
BENCHMARK(BM_Install50KB);
BENCHMARK(BM_Install64MiB);

// The stops of many bundles and components measure the project's own framework: the installed
// one is not this project's to make linear, and it installs a bundle under a manifest of another
// shape.
#ifndef QZ_BENCH_REAL_FRAMEWORK
// Bundles to start in numbers: links to the small bundle's library under distinct names (both
// frameworks want the location to exist), each installed with a manifest of its own name.
class BundleFarm {
 public:
  explicit BundleFarm(int n) {
    const char* dir = std::getenv("TMPDIR");
    root = std::filesystem::path(dir != nullptr && dir[0] != '\0' ? dir : "/tmp") /
           ("qz_bench_bundles_" + std::to_string(::getpid()) + "_" + std::to_string(n));
    std::filesystem::create_directories(root);
    for (int i = 0; i < n; ++i) {
      const std::filesystem::path link = root / ("b" + std::to_string(i) + ".so");
      if (!std::filesystem::exists(link)) {
        std::filesystem::create_symlink(QZ_BENCH_INSTALL_BUNDLE, link);
      }
      locations.push_back(link.string());
    }
  }
  ~BundleFarm() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  BundleFarm(const BundleFarm&) = delete;
  BundleFarm& operator=(const BundleFarm&) = delete;

  // Installs and starts bundle `i` in `ctx`; an invalid bundle when the framework refuses.
  cppmicroservices::Bundle Start(BundleContext& ctx, int i) const {
    cppmicroservices::AnyMap manifest(cppmicroservices::AnyMap::UNORDERED_MAP_CASEINSENSITIVE_KEYS);
    manifest[cppmicroservices::Constants::BUNDLE_SYMBOLICNAME] = "bench_b" + std::to_string(i);
    try {
      std::vector<cppmicroservices::Bundle> bundles = ctx.InstallBundles(locations.at(i), manifest);
      bundles.at(0).Start();
      return bundles.at(0);
    } catch (const std::exception&) {
      return {};
    }
  }

 private:
  std::filesystem::path root;
  std::vector<std::string> locations;
};

// A stop comes long after the bundle's components were made, when the caches hold other work:
// writing over more than the last level cache (32 MiB here) before each timed stop makes the
// small runs as cold as the big ones, so that the ratio is the framework's growth, not the
// cache's.
void EvictCaches() {
  static std::vector<unsigned char> ballast(std::size_t{64} << 20);
  for (std::size_t i = 0; i < ballast.size(); i += 64) {
    ballast[i] = static_cast<unsigned char>(ballast[i] + 1);
  }
  benchmark::DoNotOptimize(ballast.data());
  benchmark::ClobberMemory();
}

const std::string& TargetFilter() {
  static const std::string filter = "(" + cppmicroservices::Constants::OBJECTCLASS + "=" +
                                    us_service_interface_iid<ITarget>() + ")";
  return filter;
}

double Least(const std::vector<double>& figures) {
  return *std::min_element(figures.begin(), figures.end());
}

// The stops' figure: the least of nine repetitions, in real time.
void LeastOfNine(benchmark::internal::Benchmark* stop) {
  stop->Repetitions(9)
      ->ComputeStatistics("min", Least)
      ->ReportAggregatesOnly(true)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
}

void PerComponent(benchmark::State& state, std::int64_t components) {
  state.counters["per_component"] = benchmark::Counter(
      static_cast<double>(components), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ComponentStop(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  static const BundleFarm farm(1);
  for (auto _ : state) {
    state.PauseTiming();
    auto fw = std::make_unique<Running>();
    BundleContext ctx = fw->Context();
    cppmicroservices::Bundle bundle = farm.Start(ctx, 0);
    if (!bundle) {
      state.SkipWithError("the bundle did not start");
      break;
    }
    BundleContext own = bundle.GetBundleContext();
    std::vector<cppmicroservices::ListenerToken> tokens;
    tokens.reserve(n);
    for (int i = 0; i < n; ++i) {
      tokens.push_back(
          own.AddServiceListener([](const cppmicroservices::ServiceEvent&) {}, TargetFilter()));
    }
    std::vector<cppmicroservices::ServiceRegistration<bench_framework::IProvided>> regs;
    regs.reserve(n);
    for (int i = 0; i < n; ++i) {
      regs.push_back(own.RegisterService<bench_framework::IProvided>(
          std::make_shared<bench_framework::Provided>()));
    }
    EvictCaches();
    state.ResumeTiming();
    for (int i = 0; i < n; ++i) {
      own.RemoveListener(std::move(tokens[i]));
      regs[i].Unregister();
    }
    bundle.Stop();
    state.PauseTiming();
    regs.clear();
    fw.reset();
    state.ResumeTiming();
  }
  PerComponent(state, state.iterations() * n);
}
// Both sizes past the caches and large enough for the bundle's own stop to be lost in them, so
// that the ratio is the growth per component: below about 10,000 the figure per component falls
// with the size as the tables fit the caches and the bundle's fixed cost spreads. The least of
// repetitions: one stop takes milliseconds, and a busy machine only ever adds to it, by as much
// as the whole figure and not evenly for the two sizes.
BENCHMARK(BM_ComponentStop)->Arg(10000)->Iterations(4)->Apply(LeastOfNine);
BENCHMARK(BM_ComponentStop)->Arg(40000)->Iterations(1)->Apply(LeastOfNine);

void PerBundle(benchmark::State& state, std::int64_t bundles) {
  state.counters["per_bundle"] = benchmark::Counter(
      static_cast<double>(bundles), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_FrameworkStopBundles(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const BundleFarm farm(n);
  for (auto _ : state) {
    state.PauseTiming();
    auto fw = std::make_unique<Running>();
    BundleContext ctx = fw->Context();
    std::vector<cppmicroservices::ServiceRegistration<bench_framework::IProvided>> regs;
    bool started = true;
    for (int i = 0; i < n && started; ++i) {
      cppmicroservices::Bundle bundle = farm.Start(ctx, i);
      started = static_cast<bool>(bundle);
      if (started) {
        BundleContext own = bundle.GetBundleContext();
        own.AddServiceListener([](const cppmicroservices::ServiceEvent&) {}, TargetFilter());
        regs.push_back(own.RegisterService<bench_framework::IProvided>(
            std::make_shared<bench_framework::Provided>()));
      }
    }
    if (!started) {
      state.SkipWithError("a bundle did not start");
      break;
    }
    EvictCaches();
    state.ResumeTiming();
    fw->Stop();
    state.PauseTiming();
    regs.clear();
    fw.reset();
    state.ResumeTiming();
  }
  PerBundle(state, state.iterations() * n);
}
// As for components: per bundle the figure steps up between 1000 and 2000 bundles, where the
// framework's records outgrow the caches, and grows slowly past that.
BENCHMARK(BM_FrameworkStopBundles)->Arg(2000)->Iterations(4)->Apply(LeastOfNine);
BENCHMARK(BM_FrameworkStopBundles)->Arg(8000)->Iterations(1)->Apply(LeastOfNine);
#endif  // QZ_BENCH_REAL_FRAMEWORK

}  // namespace

int main(int argc, char** argv) {
  using qz::bench::Ratio;
  return qz::bench::runWithRatios(
      argc, argv,
      {
          Ratio{"event_1000_other_listeners/event_1_listener", "BM_Event1000OtherListeners",
                "BM_Event1Listener", "<=", 1.5},
          // Linear: flat but for the memory's noise; quadratic: 4.
          Ratio{"unregister_100000/unregister_25000 per service",
                "BM_UnregisterEach/100000/iterations:2/real_time",
                "BM_UnregisterEach/25000/iterations:4/real_time", "<=", 2.0, "per_service"},
          Ratio{"stop_100000/stop_25000 per service",
                "BM_FrameworkStop/100000/iterations:2/real_time",
                "BM_FrameworkStop/25000/iterations:4/real_time", "<=", 2.0, "per_service"},
          Ratio{"install_64mib/install_50kb", "BM_Install64MiB", "BM_Install50KB", "<=", 1.5},
#ifndef QZ_BENCH_REAL_FRAMEWORK
          Ratio{"component_stop_40000/component_stop_10000 per component",
                "BM_ComponentStop/40000/iterations:1/repeats:9/real_time_min",
                "BM_ComponentStop/10000/iterations:4/repeats:9/real_time_min", "<=", 1.5,
                "per_component"},
          Ratio{"bundle_stop_8000/bundle_stop_2000 per bundle",
                "BM_FrameworkStopBundles/8000/iterations:1/repeats:9/real_time_min",
                "BM_FrameworkStopBundles/2000/iterations:4/repeats:9/real_time_min", "<=", 1.5,
                "per_bundle"},
#endif
      });
}
