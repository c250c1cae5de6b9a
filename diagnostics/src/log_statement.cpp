#include "connector/diagnostics/detail/log_statement.h"

#include <exception>
#include <mutex>

#include "message_stream.h"
#include "severity_slot.h"

namespace connector::diagnostics::detail {

log_statement::log_statement(logger_type& target, std::uint32_t level)
    : logger(target), severity(level) {
  const auto& core = logger.core();
  if (!core->get_logging_enabled())
    return;
  {
    // The slot is per thread, but the source attributes are shared with add_attribute().
    std::unique_lock<logger_type::lock_type> hold(logger.mutex());
    slot = &thread_severity_slot();
    *slot = severity;
    record = core->open_record(logger.source_attributes());
  }
  if (!record)
    return;
  stream = open_message(record);
  exceptions = std::uncaught_exceptions();
}

log_statement::~log_statement() noexcept(false) {
  if (stream == nullptr)
    return;
  // Before the hand-over, so that the message is complete whatever state a piece left the
  // stream in; a record not handed over is released with record.
  close_message(stream);
  // More exceptions in flight than when composing began means a piece threw: keep it back.
  if (std::uncaught_exceptions() > exceptions)
    return;
  // The record's severity is read from the slot again when sinks look at it; a piece that
  // logged on this thread has overwritten it since the record was opened.
  *slot = severity;
  // push_record(rvalue) is the public way into the core's push_record_move().
  logger.core()->push_record(boost::move(record));
}

}  // namespace connector::diagnostics::detail
