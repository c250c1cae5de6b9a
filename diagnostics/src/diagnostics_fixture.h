#pragma once
// A logger on its own channel, a capture of the real core's records and a clean core state
// (logging on, no filter) for each test.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/log/core/core.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <gtest/gtest.h>

#include <connector/diagnostics/Diagnostics.h>
#include <qz/testing/CapturingSink.h>

namespace connector::diagnostics {

inline constexpr std::uint32_t kAll = 0xffffffffu;

class DiagnosticsTest : public ::testing::Test {
 public:
  static constexpr const char* kChannel = "connector::diagnostics::test";
  static logger_type logger;

 protected:
  void SetUp() override {
    core()->set_logging_enabled(true);
    core()->reset_filter();
    logger.set_mask(kAll);
  }
  void TearDown() override {
    core()->set_logging_enabled(true);
    core()->reset_filter();
  }

  static const boost::shared_ptr<boost::log::core>& core() { return logger.core(); }

  std::vector<qz::testing::CapturedRecord> records() const { return capture.records(); }

  // Records of this test's channel only; other loggers of the process may write too.
  qz::testing::CapturingSink capture{std::string(kChannel)};
};

inline logger_type DiagnosticsTest::logger{DiagnosticsTest::kChannel};

// A backend that fails every record it is given.
class throwing_backend
    : public boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
 public:
  void consume(const boost::log::record_view&) { throw std::runtime_error("sink failed"); }
};

// Installs a throwing sink for its lifetime.
class throwing_sink {
 public:
  using sink_type = boost::log::sinks::synchronous_sink<throwing_backend>;
  throwing_sink() : sink(boost::make_shared<sink_type>()) {
    boost::log::core::get()->add_sink(sink);
  }
  ~throwing_sink() { boost::log::core::get()->remove_sink(sink); }

 private:
  boost::shared_ptr<sink_type> sink;
};

}  // namespace connector::diagnostics
