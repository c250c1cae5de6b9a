#include <cstdint>
#include <iomanip>
#include <locale>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/expressions.hpp>
#include <gtest/gtest.h>

#include <connector/diagnostics/Diagnostics.h>

#include "diagnostics_fixture.h"

namespace connector::diagnostics {
namespace {

using S = diagnostic_severity;

// Counts how often it is evaluated and how often it is written.
struct counted_piece {
  int* writes;
};
std::ostream& operator<<(std::ostream& out, const counted_piece& p) {
  ++*p.writes;
  return out << "counted";
}

struct counters {
  int evaluations = 0;
  int writes = 0;
  counted_piece piece() {
    ++evaluations;
    return counted_piece{&writes};
  }
};

struct throwing_piece {};
std::ostream& operator<<(std::ostream&, const throwing_piece&) {
  throw std::invalid_argument("piece failed");
}

using LogStatementTest = DiagnosticsTest;

TEST_F(LogStatementTest, RecordCarriesSeverityChannelAndPiecesInOrder) {
  const S severities[] = {S::debug, S::trace_enter, S::trace_exit, S::warning, S::error};
  const std::string text = "abc";
  for (S severity : severities) {
    capture.clear();
    CONNECTOR_LOG(logger, severity, "n=", 42, " s=", text, ' ', 1.5);
    const auto got = records();
    ASSERT_EQ(got.size(), 1u) << to_bits(severity);
    EXPECT_EQ(got[0].severity, to_bits(severity));
    EXPECT_EQ(got[0].channel, std::string(kChannel));
    EXPECT_EQ(got[0].indent, 0);
    EXPECT_EQ(got[0].message, "n=42 s=abc 1.5");
  }
}

TEST_F(LogStatementTest, OnlyStatementsWhoseBitIsSetAreWrittenOrEvaluated) {
  struct mask_case {
    std::uint32_t mask;
    S severity;
    bool written;
  };
  const mask_case cases[] = {
      {to_bits(S::debug), S::debug, true},
      {foundation::log::default_severity_mask, S::debug, false},
      {foundation::log::default_severity_mask, S::warning, true},
      {foundation::log::default_severity_mask, S::error, true},
      {to_bits(S::trace_enter), S::trace_exit, false},
      {to_bits(S::trace_exit), S::trace_enter, false},
      {~to_bits(S::error), S::error, false},
      {0, S::warning, false},
  };
  for (const mask_case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << std::hex << "mask 0x" << c.mask << " severity 0x" << to_bits(c.severity));
    capture.clear();
    logger.set_mask(c.mask);
    counters n;
    CONNECTOR_LOG(logger, c.severity, "x ", n.piece());
    EXPECT_EQ(records().size(), c.written ? 1u : 0u);
    EXPECT_EQ(n.evaluations, c.written ? 1 : 0);
    EXPECT_EQ(n.writes, c.written ? 1 : 0);
  }
}

TEST_F(LogStatementTest, NoRecordAndNoEvaluationWhenTheCoreDoesNotOpenOne) {
  counters n;
  core()->set_logging_enabled(false);
  CONNECTOR_LOG(logger, S::error, n.piece());
  core()->set_logging_enabled(true);

  // The core's filter sees the severity that the statement wrote into the thread's slot.
  namespace expr = boost::log::expressions;
  core()->set_filter(expr::attr<std::uint32_t>("Severity") != to_bits(S::debug));
  CONNECTOR_LOG(logger, S::debug, n.piece());
  CONNECTOR_LOG(logger, S::warning, "passes");

  EXPECT_EQ(n.evaluations, 0);
  const auto got = records();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, "passes");
  EXPECT_EQ(got[0].severity, to_bits(S::warning));
}

TEST_F(LogStatementTest, ThrowingPieceKeepsTheRecordBackAndTheExceptionGoesOn) {
  EXPECT_THROW(CONNECTOR_LOG(logger, S::warning, "before ", throwing_piece(), " after"),
               std::invalid_argument);
  EXPECT_TRUE(records().empty());
  // The stream was returned clean: nothing of the failed statement leaks into the next one.
  CONNECTOR_LOG(logger, S::warning, "next");
  const auto got = records();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, "next");
}

// The hand-over compares with the exceptions in flight when composing began, not with zero.
struct logs_in_destructor {
  ~logs_in_destructor() { CONNECTOR_LOG(DiagnosticsTest::logger, S::error, "cleanup"); }
};

TEST_F(LogStatementTest, StatementDuringUnwindingIsWritten) {
  try {
    logs_in_destructor guard;
    throw std::runtime_error("leaving");
  } catch (const std::runtime_error&) {
  }
  const auto got = records();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, "cleanup");
}

// A piece that itself logs overwrites the thread's severity slot while the outer record is open.
struct logging_piece {};
std::ostream& operator<<(std::ostream& out, const logging_piece&) {
  CONNECTOR_LOG(DiagnosticsTest::logger, S::debug, "inner");
  return out << "outer";
}

TEST_F(LogStatementTest, RecordKeepsItsSeverityWhenAPieceLogsAtAnother) {
  CONNECTOR_LOG(logger, S::error, logging_piece());
  const auto got = records();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].message, "inner");
  EXPECT_EQ(got[0].severity, to_bits(S::debug));
  EXPECT_EQ(got[1].message, "outer");
  EXPECT_EQ(got[1].severity, to_bits(S::error));
}

// Groups thousands, so that the locale a record was composed in shows in its text.
struct grouping_punct : std::numpunct<char> {
  char do_thousands_sep() const override { return ','; }
  std::string do_grouping() const override { return "\3"; }
};

std::locale grouping_locale() {
  return std::locale(std::locale::classic(), new grouping_punct);
}

struct imbuing_piece {
  std::locale locale;
};
std::ostream& operator<<(std::ostream& out, const imbuing_piece& p) {
  out.imbue(p.locale);
  return out;
}

// Streams are reused from record to record; each record must still be composed as by a fresh
// Boost.Log record stream (boolalpha, precision 6, no width, blank fill, the global locale),
// whatever the pieces of earlier records did to the stream.
TEST_F(LogStatementTest, EachRecordStartsFromAFreshStreamState) {
  const std::string fresh = "255    7 true 0.333333 1234567";
  CONNECTOR_LOG(logger, S::debug, 255, ' ', std::setw(4), 7, ' ', true, ' ', 1.0 / 3, ' ', 1234567);
  CONNECTOR_LOG(logger, S::debug, std::hex, std::uppercase, std::showbase, std::left,
                std::setfill('*'), std::setw(6), 255, ' ', std::noboolalpha, true, ' ',
                std::setprecision(2), 1.0 / 3);
  CONNECTOR_LOG(logger, S::debug, 255, ' ', std::setw(4), 7, ' ', true, ' ', 1.0 / 3, ' ', 1234567);
  CONNECTOR_LOG(logger, S::debug, imbuing_piece{grouping_locale()}, 1234567);
  CONNECTOR_LOG(logger, S::debug, 255, ' ', std::setw(4), 7, ' ', true, ' ', 1.0 / 3, ' ', 1234567);
  const auto got = records();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].message, fresh);
  EXPECT_EQ(got[1].message, "0XFF** 0X1 0.33");
  EXPECT_EQ(got[2].message, fresh);
  EXPECT_EQ(got[3].message, "1,234,567");
  EXPECT_EQ(got[4].message, fresh);
}

TEST_F(LogStatementTest, RecordsAreComposedInTheGlobalLocaleOfTheirTime) {
  CONNECTOR_LOG(logger, S::debug, 1234567);
  const std::locale saved = std::locale::global(grouping_locale());
  CONNECTOR_LOG(logger, S::debug, 1234567);
  std::locale::global(saved);
  CONNECTOR_LOG(logger, S::debug, 1234567);
  const auto got = records();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].message, "1234567");
  EXPECT_EQ(got[1].message, "1,234,567");
  EXPECT_EQ(got[2].message, "1234567");
}

// A thread's thread-local destructors may log after the thread's own spare streams are gone.
struct logs_at_thread_exit {
  ~logs_at_thread_exit() { CONNECTOR_LOG(DiagnosticsTest::logger, S::warning, "at exit ", 2); }
};

TEST_F(LogStatementTest, StatementsInAThreadsExitDestructorsAreWritten) {
  std::thread([] {
    // Constructed before the thread's first statement, so destroyed after what that set up.
    static thread_local logs_at_thread_exit late;
    (void)late;
    CONNECTOR_LOG(DiagnosticsTest::logger, S::warning, "first ", 1);
    { CONNECTOR_TRACE_FUNCTION(DiagnosticsTest::logger); }
  }).join();
  const auto got = records();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].message, "first 1");
  EXPECT_EQ(got[2].severity, to_bits(S::trace_exit));
  EXPECT_EQ(got[3].message, "at exit 2");
}

}  // namespace
}  // namespace connector::diagnostics
