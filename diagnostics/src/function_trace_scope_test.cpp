/*
 * Runs traced functions against the real core and checks the entry and exit records that reach the
 * capture, along with the logger's indentation. The traced helpers share the fixture's static
 * logger and store their own signature in a global, which the tests compare with the recorded
 * messages. A signature is filled only once its helper has run, so expectations are built after
 * the call. Later tests change the mask, the core's state or its filter, or add a sink that
 * throws, to see whether entry and exit still pair up.
 */
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/log/expressions.hpp>
#include <gtest/gtest.h>

#include <connector/diagnostics/Diagnostics.h>

#include "diagnostics_fixture.h"

namespace connector::diagnostics {
namespace {

using S = diagnostic_severity;

// Each traced function keeps the signature its scope records, to compare against.
std::string g_inner_signature;
std::string g_outer_signature;
std::string g_thrower_signature;
std::string g_cleanup_signature;

logger_type& log() {
  return DiagnosticsTest::logger;
}

int traced_inner(int value) {
  CONNECTOR_TRACE_FUNCTION(log());
  // Taken in the body because __PRETTY_FUNCTION__ names the function it is expanded in; a shared
  // helper would store its own signature.
  g_inner_signature = __PRETTY_FUNCTION__;
  CONNECTOR_LOG(log(), S::debug, "inner body");
  return value + 1;
}

void traced_outer() {
  CONNECTOR_TRACE_FUNCTION(log());
  g_outer_signature = __PRETTY_FUNCTION__;
  CONNECTOR_LOG(log(), S::debug, "outer body");
  traced_inner(1);
  CONNECTOR_LOG(log(), S::debug, "outer after");
}

void traced_thrower() {
  CONNECTOR_TRACE_FUNCTION(log());
  g_thrower_signature = __PRETTY_FUNCTION__;
  throw std::out_of_range("from thrower");
}

// Returns normally, but may be called while another exception is in flight.
void traced_cleanup() {
  CONNECTOR_TRACE_FUNCTION(log());
  g_cleanup_signature = __PRETTY_FUNCTION__;
}

// Runs traced_cleanup() during unwinding, so that its scope closes with an exception in flight
// although the function returns normally.
struct cleans_up_in_destructor {
  ~cleans_up_in_destructor() { traced_cleanup(); }
};

// The indentation the body of a traced function runs at.
int traced_level_probe() {
  CONNECTOR_TRACE_FUNCTION(log());
  // The return value is computed before the scope's destructor runs, so this is the level inside
  // the body, not the one restored afterwards.
  return log().indent().level();
}

struct expected_record {
  S severity;
  int indent;
  std::string message;
};

void expect_records(const std::vector<qz::testing::CapturedRecord>& got,
                    const std::vector<expected_record>& want) {
  // A mismatch leaves this helper at once, which keeps the loop from indexing past the end of got;
  // the calling test goes on.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "record " << i);
    EXPECT_EQ(got[i].severity, to_bits(want[i].severity));
    EXPECT_EQ(got[i].indent, want[i].indent);
    EXPECT_EQ(got[i].message, want[i].message);
  }
}

using FunctionTraceScopeTest = DiagnosticsTest;

TEST_F(FunctionTraceScopeTest, NestedScopesIndentTheirBodiesAndPairEntryWithExit) {
  traced_outer();
  // Entry is recorded before the indentation goes up and exit after it comes down, so both records
  // of a pair carry the caller's level. The inner pair sits at 1 with its body at 2.
  expect_records(records(), {
                                {S::trace_enter, 0, g_outer_signature},
                                {S::debug, 1, "outer body"},
                                {S::trace_enter, 1, g_inner_signature},
                                {S::debug, 2, "inner body"},
                                {S::trace_exit, 1, g_inner_signature},
                                {S::debug, 1, "outer after"},
                                {S::trace_exit, 0, g_outer_signature},
                            });
  EXPECT_EQ(logger.indent().level(), 0);
  EXPECT_NE(g_inner_signature.find("traced_inner(int)"), std::string::npos) << g_inner_signature;
}

TEST_F(FunctionTraceScopeTest, ExitLeftByAnExceptionSaysThrowAndTheExceptionGoesOn) {
  try {
    traced_thrower();
    FAIL() << "no exception";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "from thrower");
  }
  expect_records(records(), {
                                {S::trace_enter, 0, g_thrower_signature},
                                {S::trace_exit, 0, g_thrower_signature + " [throw]"},
                            });
  EXPECT_EQ(logger.indent().level(), 0);
}

// leave() asks only whether an exception is in flight, not whether its own function was left by
// one. The first call runs from guard's destructor and gets the marker; the second runs after the
// exception was caught and does not.
TEST_F(FunctionTraceScopeTest, NormalReturnDuringUnwindingAlsoSaysThrow) {
  try {
    cleans_up_in_destructor guard;
    throw std::runtime_error("unwinding");
  } catch (const std::runtime_error&) {
  }
  traced_cleanup();
  expect_records(records(), {
                                {S::trace_enter, 0, g_cleanup_signature},
                                {S::trace_exit, 0, g_cleanup_signature + " [throw]"},
                                {S::trace_enter, 0, g_cleanup_signature},
                                {S::trace_exit, 0, g_cleanup_signature},
                            });
}

TEST_F(FunctionTraceScopeTest, TraceEnterBitAloneDecidesWhetherAScopeIsActive) {
  struct mask_case {
    std::uint32_t mask;
    bool active;
  };
  const std::uint32_t enter = to_bits(S::trace_enter);
  const std::uint32_t exit = to_bits(S::trace_exit);
  // The third case sets every bit but trace_enter and still traces nothing. The fourth sets
  // trace_enter alone and still yields both records, as leave() does not consult the mask.
  const mask_case cases[] = {
      {0, false}, {exit, false}, {kAll & ~enter, false}, {enter, true}, {enter | exit, true},
  };
  for (const mask_case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "mask 0x" << c.mask);
    capture.clear();
    logger.set_mask(c.mask);
    const int body_level = traced_level_probe();
    EXPECT_EQ(body_level, c.active ? 1 : 0);
    EXPECT_EQ(logger.indent().level(), 0);
    const auto got = records();
    if (c.active) {
      ASSERT_EQ(got.size(), 2u);
      EXPECT_EQ(got[0].severity, enter);
      EXPECT_EQ(got[1].severity, exit);
    } else {
      EXPECT_TRUE(got.empty());
    }
  }
}

// The decision is taken at entry: turning trace_enter off inside the body still pairs the exit.
TEST_F(FunctionTraceScopeTest, MaskChangeInsideTheBodyDoesNotUnpairTheScope) {
  {
    CONNECTOR_TRACE_FUNCTION(logger);
    // The scope is still open here, so its exit record is written at the closing brace, under an
    // empty mask.
    logger.set_mask(0);
  }
  EXPECT_EQ(records().size(), 2u);
  EXPECT_EQ(logger.indent().level(), 0);
}

TEST_F(FunctionTraceScopeTest, CoreSwitchedOffWritesNothingButStillIndents) {
  // enter() raises the indentation whether or not a record was opened, and leave() lowers it
  // before it looks at the core, so the level goes from 0 to 1 and back with nothing written.
  core()->set_logging_enabled(false);
  const int body_level = traced_level_probe();
  core()->set_logging_enabled(true);
  EXPECT_EQ(body_level, 1);
  EXPECT_EQ(logger.indent().level(), 0);
  EXPECT_TRUE(records().empty());
}

// The core's filter sees trace_exit on the exit record, whatever the mask says of it.
TEST_F(FunctionTraceScopeTest, CoreFilterAppliesToEachRecordOnItsOwn) {
  namespace expr = boost::log::expressions;
  // Only the entry record is dropped. enter() still returns normally, so leave() writes an exit at
  // level 0 with no entry before it.
  core()->set_filter(expr::attr<std::uint32_t>("Severity") != to_bits(S::trace_enter));
  logger.set_mask(to_bits(S::trace_enter));
  traced_cleanup();
  expect_records(records(), {{S::trace_exit, 0, g_cleanup_signature}});
}

// The entry record is handed over in log_statement's destructor, which may throw. The sink's
// exception therefore leaves enter() before the indentation is raised, and there is nothing to
// lower.
TEST_F(FunctionTraceScopeTest, FailingEntryRecordSkipsTheBodyAndLeavesIndentationAlone) {
  bool body_ran = false;
  {
    throwing_sink failing;
    EXPECT_THROW(
        {
          CONNECTOR_TRACE_FUNCTION(logger);
          body_ran = true;
        },
        std::runtime_error);
  }
  EXPECT_FALSE(body_ran);
  EXPECT_EQ(logger.indent().level(), 0);
  // Nothing reached the capture after the failure either: no orphan exit record.
  const auto got = records();
  for (const auto& r : got)
    EXPECT_NE(r.severity, to_bits(S::trace_exit));
}

// Teardown code traces with the nothrow form: the failing entry is dropped, the body runs
// untraced and nothing is left indented or half paired.
TEST_F(FunctionTraceScopeTest, NothrowFormDropsAFailingEntryAndRunsTheBody) {
  bool body_ran = false;
  {
    // Removed at the end of this block, so that the second half of the test can write its records.
    throwing_sink failing;
    EXPECT_NO_THROW({
      CONNECTOR_TRACE_FUNCTION_NOTHROW(logger);
      EXPECT_EQ(logger.indent().level(), 0) << "an untraced body is not indented";
      body_ran = true;
    });
  }
  EXPECT_TRUE(body_ran);
  EXPECT_EQ(logger.indent().level(), 0);
  for (const auto& r : records())
    EXPECT_NE(r.severity, to_bits(S::trace_exit));

  // Without a failure it traces like the throwing form.
  capture.clear();
  {
    CONNECTOR_TRACE_FUNCTION_NOTHROW(logger);
    EXPECT_EQ(logger.indent().level(), 1);
  }
  const auto got = records();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].severity, to_bits(S::trace_enter));
  EXPECT_EQ(got[1].severity, to_bits(S::trace_exit));
  EXPECT_EQ(got[0].message, got[1].message);
}

// The failing sink arrives inside the body, so only the exit record meets it.
void traced_with_failing_exit(std::unique_ptr<throwing_sink>& failing, bool throw_own) {
  CONNECTOR_TRACE_FUNCTION(log());
  // The caller owns the sink, so it is still installed when the scope's destructor writes the exit
  // record. A local sink would be removed first, as locals are destroyed in reverse order.
  failing = std::make_unique<throwing_sink>();
  if (throw_own)
    throw std::out_of_range("own");
}

TEST_F(FunctionTraceScopeTest, FailingExitRecordIsDroppedAndTheOwnExceptionGoesOn) {
  for (bool throw_own : {false, true}) {
    SCOPED_TRACE(throw_own ? "left by exception" : "normal return");
    // Declared inside the loop so that the sink is gone before the next pass, whose entry record
    // has to succeed.
    std::unique_ptr<throwing_sink> failing;
    if (throw_own) {
      EXPECT_THROW(traced_with_failing_exit(failing, true), std::out_of_range);
    } else {
      EXPECT_NO_THROW(traced_with_failing_exit(failing, false));
    }
    ASSERT_TRUE(failing);
    // leave() lowers the indentation before it writes, so a failed exit record cannot leave the
    // level at 1.
    EXPECT_EQ(logger.indent().level(), 0);
  }
}

}  // namespace
}  // namespace connector::diagnostics
