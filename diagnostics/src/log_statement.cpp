#include "connector/diagnostics/detail/log_statement.h"

#include <exception>
#include <mutex>

#include "severity_slot.h"

namespace connector::diagnostics::detail {

log_statement::log_statement(logger_type& logger, std::uint32_t severity)
    : logger_(logger), severity_(severity) {
  const auto& core = logger_.core();
  if (!core->get_logging_enabled())
    return;
  {
    // The slot is per thread, but the source attributes are shared with add_attribute().
    std::unique_lock<logger_type::lock_type> hold(logger_.mutex());
    slot_ = &thread_severity_slot();
    *slot_ = severity;
    record_ = core->open_record(logger_.source_attributes());
  }
  if (!record_)
    return;
  compound_ = provider::allocate_compound(record_);
  exceptions_ = std::uncaught_exceptions();
}

log_statement::~log_statement() noexcept(false) {
  if (compound_ == nullptr)
    return;
  // Returns the stream however the hand-over ends; a record not handed over is released with
  // record_.
  struct release_on_exit {
    provider::stream_compound* compound;
    ~release_on_exit() { provider::release_compound(compound); }
  } release{compound_};
  // More exceptions in flight than when composing began means a piece threw: keep it back.
  if (std::uncaught_exceptions() > exceptions_)
    return;
  compound_->stream.flush();
  // The record's severity is read from the slot again when sinks look at it; a piece that
  // logged on this thread has overwritten it since the record was opened.
  *slot_ = severity_;
  // push_record(rvalue) is the public way into the core's push_record_move().
  logger_.core()->push_record(boost::move(record_));
}

}  // namespace connector::diagnostics::detail
