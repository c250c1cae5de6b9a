#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <connector/diagnostics/Diagnostics.h>

#include "diagnostics_fixture.h"

namespace connector::diagnostics {
namespace {

using S = diagnostic_severity;

void traced_work(int thread, int round) {
  CONNECTOR_TRACE_FUNCTION(DiagnosticsTest::logger);
  const S severity = (round % 2 == 0) ? S::debug : S::warning;
  CONNECTOR_LOG(DiagnosticsTest::logger, severity, "t", thread, " r", round, " s",
                to_bits(severity));
}

// Severity and indentation are per thread; with several threads opening records at once, each
// record must still carry its own thread's severity and level, and none may be lost.
TEST_F(DiagnosticsTest, ConcurrentStatementsAndScopesKeepTheirOwnSeverityAndLevel) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::atomic<bool> stop{false};
  // Flips a bit nobody uses, so that mask reads race with writes without changing what is on.
  std::thread flipper([&] {
    while (!stop.load())
      logger.set_mask(logger.mask() ^ 0x1);
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([t] {
      for (int r = 0; r < kRounds; ++r)
        traced_work(t, r);
    });
  }
  for (auto& w : workers)
    w.join();
  stop = true;
  flipper.join();

  const auto got = records();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kThreads * kRounds * 3));
  std::size_t statements = 0;
  for (const auto& r : got) {
    if (r.severity == to_bits(S::trace_enter) || r.severity == to_bits(S::trace_exit)) {
      EXPECT_EQ(r.indent, 0);
      continue;
    }
    ++statements;
    EXPECT_EQ(r.indent, 1) << r.message;
    const std::string tail = " s" + std::to_string(r.severity.value_or(0));
    ASSERT_GE(r.message.size(), tail.size());
    EXPECT_EQ(r.message.substr(r.message.size() - tail.size()), tail) << r.message;
  }
  EXPECT_EQ(statements, static_cast<std::size_t>(kThreads * kRounds));
  EXPECT_EQ(logger.indent().level(), 0);
}

}  // namespace
}  // namespace connector::diagnostics
