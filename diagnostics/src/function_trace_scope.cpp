#include "connector/diagnostics/function_trace_scope.h"

#include <exception>
#include <mutex>
#include <string_view>

#include <boost/log/core/record.hpp>

#include "connector/diagnostics/detail/log_statement.h"
#include "message_stream.h"
#include "severity_slot.h"

namespace connector::diagnostics {

void function_trace_scope::enter(logger_type& logger, const char* signature, std::size_t length) {
  {
    detail::log_statement statement(logger, to_bits(diagnostic_severity::trace_enter));
    if (statement)
      statement.write(std::string_view(signature, length));
  }
  // Also with no record written (core off, filtered), so that the exit stays paired.
  logger.indent().increase();
}

bool function_trace_scope::try_enter(logger_type& logger, const char* signature,
                                     std::size_t length) noexcept {
  try {
    enter(logger, signature, length);
    return true;
  } catch (...) {
    // enter() changes the indentation only after the record went, so nothing is left to undo.
    return false;
  }
}

void function_trace_scope::leave(logger_type& logger, const char* signature,
                                 std::size_t length) noexcept {
  try {
    logger.indent().decrease();
    const auto& core = logger.core();
    if (!core->get_logging_enabled())
      return;
    boost::log::record record;
    {
      std::unique_lock<logger_type::lock_type> hold(logger.mutex());
      detail::set_thread_severity(to_bits(diagnostic_severity::trace_exit));
      record = core->open_record(logger.source_attributes());
    }
    if (!record)
      return;
    boost::log::formatting_ostream* stream = detail::open_message(record);
    {
      // The stream goes back before the record is handed over or released.
      struct close_on_exit {
        boost::log::formatting_ostream* stream;
        ~close_on_exit() { detail::close_message(stream); }
      } close{stream};
      stream->write(signature, static_cast<std::streamsize>(length));
      if (std::uncaught_exceptions() != 0)
        *stream << " [throw]";
    }
    core->push_record(boost::move(record));
  } catch (...) {
    // A failing sink must not turn a normal return into an exception, nor replace the traced
    // function's own exception with std::terminate.
  }
}

}  // namespace connector::diagnostics
