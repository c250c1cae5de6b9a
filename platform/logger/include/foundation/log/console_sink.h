#pragma once
// The host's default text sink: one line per record,
//   2026-01-31 12:00:00.123456 [debug] <channel> message
// in UTC, the time being when the sink writes the line (it is synchronous, so that is when the
// record was handed over), with the message preceded by two blanks per "Indent" level. A
// severity without a name shows as hexadecimal.
//
// add_console_sink() registers a new synchronous sink with the Boost.Log core each time it is
// called; remove it with boost::log::core::get()->remove_sink(). Safe from any thread; throws
// std::bad_alloc only. Lines are flushed as they are written.
#include <memory>
#include <ostream>

#include <boost/log/sinks/sink.hpp>
#include <boost/smart_ptr/shared_ptr.hpp>

#include "foundation/log/export.h"

namespace foundation::log {

// Writes to stderr.
QZ_FOUNDATION_LOG_API boost::shared_ptr<boost::log::sinks::sink> add_console_sink();

// Writes to `stream`, which the sink keeps alive.
QZ_FOUNDATION_LOG_API boost::shared_ptr<boost::log::sinks::sink> add_console_sink(
    boost::shared_ptr<std::ostream> stream);

}  // namespace foundation::log
