/*
 * Sends log statements through the real core and checks which ones become records, with what text
 * and severity, and whether their pieces were evaluated at all. Small streamable types serve as
 * probes: one counts its uses, one throws and one logs by itself while being written. The tests
 * read the results back from the fixture's capture, and those that write in a loop clear it on
 * each pass.
 */
#include <cstdint>
#include <stdexcept>
#include <string>

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/expressions.hpp>
#include <gtest/gtest.h>

#include <connector/diagnostics/Diagnostics.h>

#include "diagnostics_fixture.h"

namespace connector::diagnostics::tests {
namespace {

using S = diagnostic_severity;

// Counts how often it is evaluated and how often it is written.
struct counted_piece {
  // A pointer, so that copies of the piece still count in the same counters object, which has to
  // outlive them.
  int* writes;
};
std::ostream& operator<<(std::ostream& out, const counted_piece& p) {
  ++*p.writes;
  return out << "counted";
}

struct counters {
  int evaluations = 0;
  int writes = 0;
  // Counts when the argument expression is evaluated, while operator<< counts when the piece is
  // written; a skipped statement must leave both at 0.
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
  // Each severity is a bit of its own: trace_enter does not let trace_exit through, nor the
  // reverse, and setting all bits but error still blocks error.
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
  // SetUp() set every mask bit, so only the switched-off core can stop this statement.
  CONNECTOR_LOG(logger, S::error, n.piece());
  core()->set_logging_enabled(true);

  // The core's filter sees the severity that the statement wrote into the thread's slot.
  namespace expr = boost::log::expressions;
  core()->set_filter(expr::attr<std::uint32_t>("Severity") != to_bits(S::debug));
  // The filter makes open_record() return an empty record, so no stream is opened and the piece is
  // not evaluated.
  CONNECTOR_LOG(logger, S::debug, n.piece());
  CONNECTOR_LOG(logger, S::warning, "passes");

  EXPECT_EQ(n.evaluations, 0);
  const auto got = records();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, "passes");
  EXPECT_EQ(got[0].severity, to_bits(S::warning));
}

TEST_F(LogStatementTest, ThrowingPieceKeepsTheRecordBackAndTheExceptionGoesOn) {
  // The text "before " is already composed when the piece throws. The statement's destructor then
  // finds one more exception in flight than at the start and returns without handing the record
  // over.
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
  // During unwinding the count is 1 both when the statement begins and when it ends; 1 > 1 is
  // false, so the record goes out.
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
// The nested statement takes a stream of its own and hands its record over before "outer" is
// written, which is why "inner" arrives first.
std::ostream& operator<<(std::ostream& out, const logging_piece&) {
  CONNECTOR_LOG(DiagnosticsTest::logger, S::debug, "inner");
  return out << "outer";
}

TEST_F(LogStatementTest, RecordKeepsItsSeverityWhenAPieceLogsAtAnother) {
  // The slot goes from error to debug while the piece is written. The outer statement's destructor
  // puts error back before push_record(), or the sinks would read debug for both records.
  CONNECTOR_LOG(logger, S::error, logging_piece());
  const auto got = records();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].message, "inner");
  EXPECT_EQ(got[0].severity, to_bits(S::debug));
  EXPECT_EQ(got[1].message, "outer");
  EXPECT_EQ(got[1].severity, to_bits(S::error));
}

}  // namespace
}  // namespace connector::diagnostics::tests
