// Cost of the bundle's log statements and trace scopes against a bare mask test and against
// Boost.Log's own severity logger, on the real core.
#include <atomic>
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>
#include <boost/log/core/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_logger.hpp>
#include <boost/smart_ptr/make_shared_object.hpp>

#include <connector/diagnostics/Diagnostics.h>

#include "ratio.h"

namespace {

using connector::diagnostics::diagnostic_severity;
using connector::diagnostics::to_bits;

constexpr std::uint32_t kDebug = to_bits(diagnostic_severity::debug);

connector::diagnostics::logger_type g_logger("bench::logging");
std::atomic<std::uint32_t> g_floor_mask{foundation::log::default_severity_mask};

// Takes every record and does nothing with it, so that a run measures the logging path alone.
class discarding_backend
    : public boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
 public:
  void consume(const boost::log::record_view&) {}
};

boost::log::sources::severity_logger_mt<std::uint32_t>& boost_logger() {
  static boost::log::sources::severity_logger_mt<std::uint32_t> lg;
  return lg;
}

// What a disabled statement cannot go below: one relaxed load and one bit test. The barrier
// sits in the branch that is never taken, so that the test stays and costs nothing.
void BM_Floor(benchmark::State& state) {
  for (auto _ : state) {
    if ((g_floor_mask.load(std::memory_order_relaxed) & kDebug) != 0)
      benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Floor);

void BM_LogDisabled(benchmark::State& state) {
  g_logger.set_mask(foundation::log::default_severity_mask);
  const std::string text = "some text";
  for (auto _ : state) {
    CONNECTOR_LOG(g_logger, diagnostic_severity::debug, "literal ", text, 42);
  }
}
BENCHMARK(BM_LogDisabled);

void BM_TraceDisabled(benchmark::State& state) {
  g_logger.set_mask(foundation::log::default_severity_mask);
  for (auto _ : state) {
    CONNECTOR_TRACE_FUNCTION(g_logger);
  }
}
BENCHMARK(BM_TraceDisabled);

void BM_BoostFiltered(benchmark::State& state) {
  namespace expr = boost::log::expressions;
  auto core = boost::log::core::get();
  core->set_filter(expr::attr<std::uint32_t>("Severity") != kDebug);
  auto& lg = boost_logger();
  const std::string text = "some text";
  for (auto _ : state) {
    BOOST_LOG_SEV(lg, kDebug) << "literal " << text << 42;
  }
  core->reset_filter();
}
BENCHMARK(BM_BoostFiltered);

void BM_LogEnabled(benchmark::State& state) {
  g_logger.set_mask(foundation::log::default_severity_mask | kDebug);
  const std::string text = "some text";
  for (auto _ : state) {
    CONNECTOR_LOG(g_logger, diagnostic_severity::debug, "literal ", text, 42);
  }
  g_logger.set_mask(foundation::log::default_severity_mask);
}
BENCHMARK(BM_LogEnabled);

void BM_BoostEnabled(benchmark::State& state) {
  auto& lg = boost_logger();
  const std::string text = "some text";
  for (auto _ : state) {
    BOOST_LOG_SEV(lg, kDebug) << "literal " << text << 42;
  }
}
BENCHMARK(BM_BoostEnabled);

}  // namespace

int main(int argc, char** argv) {
  using sink_type = boost::log::sinks::synchronous_sink<discarding_backend>;
  boost::log::core::get()->add_sink(boost::make_shared<sink_type>());
  return qz::bench::runWithRatios(
      argc, argv,
      {
          {"log_disabled/floor", "BM_LogDisabled", "BM_Floor", "<=", 1.5},
          {"log_disabled/boost_filtered", "BM_LogDisabled", "BM_BoostFiltered", "<=", 0.02},
          {"trace_disabled/floor", "BM_TraceDisabled", "BM_Floor", "<=", 1.5},
          {"log_enabled/boost_enabled", "BM_LogEnabled", "BM_BoostEnabled", "<=", 1.1},
      });
}
