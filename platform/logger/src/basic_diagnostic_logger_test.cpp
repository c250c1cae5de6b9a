/*
 * Checks what a logger puts into its records and how its severity mask relates to the process-wide
 * one. Records go through write_record(), which opens them without consulting the mask, and a
 * CapturingSink hands them back in order for comparison. The process mask is state shared by the
 * whole test process, so the test that changes it also restores it.
 */
#include "foundation/log/basic_diagnostic_logger.h"

#include <boost/log/attributes/constant.hpp>
#include <gtest/gtest.h>

#include <qz/testing/CapturingSink.h>

#include "foundation/log/severity_mask.h"
#include "test_record.h"

namespace foundation::log {
namespace {

TEST(BasicDiagnosticLogger, RecordsCarryChannelSeverityAndIndentation) {
  qz::testing::CapturingSink capture;
  basic_diagnostic_logger<char> first("first::channel");
  basic_diagnostic_logger<char> second("second::channel");
  first.indent().increase();
  write_record(first, severity::warning, "one");
  // debug lies outside the default mask, yet the record is expected, because write_record() never
  // reads mask().
  write_record(second, severity::debug, "two");
  // Back at level 0 the thread's entry for this counter is dropped, and a counter without an entry
  // reads as 0.
  first.indent().decrease();
  write_record(first, 0x4, "three");

  const auto got = capture.records();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].channel, std::string("first::channel"));
  EXPECT_EQ(got[0].severity, severity::warning);
  EXPECT_EQ(got[0].indent, 1);
  EXPECT_EQ(got[0].message, "one");
  // Indentation belongs to one logger; another logger on the same thread is not indented.
  EXPECT_EQ(got[1].channel, std::string("second::channel"));
  EXPECT_EQ(got[1].severity, severity::debug);
  EXPECT_EQ(got[1].indent, 0);
  EXPECT_EQ(got[2].severity, 0x4u);
  EXPECT_EQ(got[2].indent, 0);
}

TEST(BasicDiagnosticLogger, MaskStartsFromTheProcessMaskAndIsSetPerLogger) {
  basic_diagnostic_logger<char> a("a");
  basic_diagnostic_logger<char> b("b");
  EXPECT_EQ(a.mask(), process_mask());
  a.set_mask(severity::debug);
  EXPECT_EQ(a.mask(), severity::debug);
  EXPECT_EQ(b.mask(), process_mask());
}

TEST(BasicDiagnosticLogger, ProcessMaskReachesLiveAndLaterLoggers) {
  const std::uint32_t saved = process_mask();
  auto live = std::make_unique<basic_diagnostic_logger<char>>("live");
  { basic_diagnostic_logger<char> gone("gone"); }
  // A destroyed logger must have left the registry: setting the mask would touch it otherwise.
  set_process_mask(severity::trace_enter | severity::error);
  // live gets the new mask by being reached, later by starting with it; both must read 0x20 |
  // 0x200 = 0x220.
  basic_diagnostic_logger<char> later("later");
  EXPECT_EQ(live->mask(), severity::trace_enter | severity::error);
  EXPECT_EQ(later.mask(), severity::trace_enter | severity::error);
  set_process_mask(saved);
  EXPECT_EQ(live->mask(), saved);
}

TEST(BasicDiagnosticLogger, AddAttributeRefusesATakenNameUnlessReplacing) {
  namespace attrs = boost::log::attributes;
  qz::testing::CapturingSink capture;
  basic_diagnostic_logger<char> logger("original");
  // The constructor's text already occupies "Channel", so with replace left at false the call must
  // change nothing.
  EXPECT_FALSE(logger.add_attribute("Channel", attrs::constant<std::string>("other")));
  write_record(logger, severity::error, "kept");
  EXPECT_TRUE(logger.add_attribute("Channel", attrs::constant<std::string>("other"), true));
  write_record(logger, severity::error, "replaced");
  const auto got = capture.records();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].channel, std::string("original"));
  EXPECT_EQ(got[1].channel, std::string("other"));
}

}  // namespace
}  // namespace foundation::log
