/*
 * Checks the text parser against a table of inputs and the name lookup against single bits and
 * other values. Both functions work on their arguments alone, so the process mask and the
 * environment play no part here.
 */
#include "foundation/log/severity_mask.h"

#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace foundation::log {
namespace {

TEST(SeverityMask, ParsesNamesAndHexValues) {
  // warnings is the complete expected stream text; an empty string means that nothing may be
  // reported.
  struct parse_case {
    const char* text;
    std::uint32_t mask;
    const char* warnings;
  };
  // The five names add up to 0x8 + 0x20 + 0x40 + 0x100 + 0x200 = 0x368. In the last row each item
  // fails differently: wrong case, no digits, more than 32 bits, no hexadecimal digit, no prefix.
  const parse_case cases[] = {
      {"debug", severity::debug, ""},
      {"debug,trace_enter,trace_exit,warning,error", 0x368, ""},
      {" warning , error ", default_severity_mask, ""},
      {"trace_enter,,trace_exit,", severity::trace_enter | severity::trace_exit, ""},
      {"0x328", 0x328, ""},
      {"0X8", severity::debug, ""},
      {"0xffffffff", 0xffffffffu, ""},
      {"0x0", 0, ""},
      {"0x8,error", severity::debug | severity::error, ""},
      // Nothing valid: the default stays, so that a typo does not silence errors.
      {"", default_severity_mask, ""},
      {" , ", default_severity_mask, ""},
      {"verbose", default_severity_mask, "QZ_LOG_MASK: ignoring unknown severity 'verbose'\n"},
      // Unknown items are skipped, each reported once.
      {"debug,bogus,error,bogus", severity::debug | severity::error,
       "QZ_LOG_MASK: ignoring unknown severity 'bogus'\n"},
      {"Debug,0x,0x1ffffffff,0xzz,328", default_severity_mask,
       "QZ_LOG_MASK: ignoring unknown severity 'Debug'\n"
       "QZ_LOG_MASK: ignoring unknown severity '0x'\n"
       "QZ_LOG_MASK: ignoring unknown severity '0x1ffffffff'\n"
       "QZ_LOG_MASK: ignoring unknown severity '0xzz'\n"
       "QZ_LOG_MASK: ignoring unknown severity '328'\n"},
  };
  for (const parse_case& c : cases) {
    SCOPED_TRACE(std::string("text '") + c.text + "'");
    // A new stream for each row, so that warnings of earlier rows do not add up.
    std::ostringstream warnings;
    EXPECT_EQ(parse_mask(c.text, warnings), c.mask);
    EXPECT_EQ(warnings.str(), c.warnings);
  }
}

TEST(SeverityMask, NamesOnlySingleKnownBits) {
  EXPECT_EQ(severity_name(severity::debug), "debug");
  EXPECT_EQ(severity_name(severity::trace_enter), "trace_enter");
  EXPECT_EQ(severity_name(severity::trace_exit), "trace_exit");
  EXPECT_EQ(severity_name(severity::warning), "warning");
  EXPECT_EQ(severity_name(severity::error), "error");
  EXPECT_EQ(severity_name(0), "");
  EXPECT_EQ(severity_name(0x4), "");
  // 0x300 holds two known bits, but the lookup compares whole values and finds no entry.
  EXPECT_EQ(severity_name(severity::warning | severity::error), "");
}

}  // namespace
}  // namespace foundation::log
