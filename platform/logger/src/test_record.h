#pragma once
// For this library's tests: writes one record through a logger the way a log statement does
// (severity slot, source attributes under the lock), without the diagnostics library.
#include <cstdint>
#include <mutex>
#include <string>

#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_feature.hpp>

#include "foundation/log/basic_diagnostic_logger.h"

namespace foundation::log {

inline void write_record(basic_diagnostic_logger<char>& logger, std::uint32_t severity,
                         const std::string& message) {
  boost::log::record rec;
  {
    std::unique_lock<basic_diagnostic_logger<char>::lock_type> hold(logger.mutex());
    reinterpret_cast<std::uint32_t&>(boost::log::sources::aux::get_severity_level()) = severity;
    rec = logger.core()->open_record(logger.source_attributes());
  }
  if (!rec)
    return;
  boost::log::record_ostream stream(rec);
  stream << message;
  stream.flush();
  logger.core()->push_record(boost::move(rec));
}

}  // namespace foundation::log
