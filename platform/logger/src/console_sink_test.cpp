/*
 * Writes records through a logger into a string stream and matches the console sink's entire
 * output against one regular expression, covering a named severity, an indented message, a
 * severity without a name and the sink's removal.
 */
#include "foundation/log/console_sink.h"

#include <regex>
#include <sstream>

#include <boost/log/core/core.hpp>
#include <boost/smart_ptr/make_shared_object.hpp>
#include <gtest/gtest.h>

#include <qz/testing/CapturingSink.h>

#include "foundation/log/basic_diagnostic_logger.h"
#include "foundation/log/severity_mask.h"
#include "test_record.h"

namespace foundation::log {
namespace {

TEST(ConsoleSink, LineShowsTimeSeverityChannelAndIndentedMessage) {
  qz::testing::CapturingSink keeps_boost_default_sink_quiet;
  auto out = boost::make_shared<std::ostringstream>();
  auto sink = add_console_sink(out);
  basic_diagnostic_logger<char> logger("connector::json::deferred");
  write_record(logger, severity::debug, "flat");
  logger.indent().increase();
  logger.indent().increase();
  // Two levels give four blanks, which together with the separator after the channel make the five
  // in the pattern.
  write_record(logger, severity::trace_exit, "deep");
  logger.indent().decrease();
  logger.indent().decrease();
  write_record(logger, 0x10000, "unnamed");
  boost::log::core::get()->remove_sink(sink);
  // regex_match must consume the whole text, so a fourth line from this record would fail the
  // test.
  write_record(logger, severity::error, "after removal");

  const std::string time = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6})";
  const std::regex expected(time + R"( \[debug\] <connector::json::deferred> flat\n)" + time +
                            R"( \[trace_exit\] <connector::json::deferred>     deep\n)" + time +
                            R"( \[0x10000\] <connector::json::deferred> unnamed\n)");
  EXPECT_TRUE(std::regex_match(out->str(), expected)) << out->str();
}

}  // namespace
}  // namespace foundation::log
