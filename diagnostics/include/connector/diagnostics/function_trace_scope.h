#pragma once
// Traces one function: a record at trace_enter when the scope is created (its text is the
// signature), a record at trace_exit when it is destroyed (the signature, followed by
// " [throw]" while an exception is in flight on the thread), and one more indentation level
// for the records in between.
//
// Whether the scope is active is decided once, by the trace_enter bit of the logger's mask at
// creation; an inactive scope writes nothing and leaves the indentation alone. An active scope
// writes its exit record whatever the trace_exit bit says, subject to the core's switch and
// filters. The signature is static text, held by pointer and length, never copied.
//
// The constructor propagates a failure to write the entry record (the indentation is then
// unchanged and no exit record follows); the destructor never throws. The std::nothrow_t form,
// for code that must not throw (teardown, destructors), drops that failure instead: the scope is
// then inactive. Use on one thread, as an automatic object; not copyable.
#include <cstddef>
#include <new>

#include <foundation/log/basic_diagnostic_logger.h>

#include "connector/diagnostics/diagnostic_severity.h"

namespace connector::diagnostics {

using logger_type = foundation::log::basic_diagnostic_logger<char>;

class function_trace_scope {
 public:
  // Active when the logger's mask holds trace_enter; an active scope writes the entry record and
  // indents, or throws what writing it threw. `functionSignature` must outlive the scope.
  function_trace_scope(logger_type& traceLogger, const char* functionSignature,
                       std::size_t signatureLength)
      : logger(traceLogger),
        enabled((traceLogger.mask() & to_bits(diagnostic_severity::trace_enter)) != 0),
        signature(functionSignature),
        length(signatureLength) {
    if (enabled)
      enter(traceLogger, functionSignature, signatureLength);
  }

  // The same, but a failure to write the entry record leaves the scope inactive instead.
  function_trace_scope(logger_type& traceLogger, const char* functionSignature,
                       std::size_t signatureLength, std::nothrow_t) noexcept
      : logger(traceLogger),
        enabled((traceLogger.mask() & to_bits(diagnostic_severity::trace_enter)) != 0 &&
                try_enter(traceLogger, functionSignature, signatureLength)),
        signature(functionSignature),
        length(signatureLength) {}

  // An active scope writes its exit record and takes its indentation back; never throws.
  ~function_trace_scope() {
    if (enabled)
      leave(logger, signature, length);
  }

  function_trace_scope(const function_trace_scope&) = delete;
  function_trace_scope& operator=(const function_trace_scope&) = delete;

 private:
  // Static, so that the scope never escapes: an inactive scope then folds into the mask test.
  static void enter(logger_type& logger, const char* signature, std::size_t length);
  // Whether the entry record went without a failure; nothing changed otherwise.
  static bool try_enter(logger_type& logger, const char* signature, std::size_t length) noexcept;
  // Writes the exit record and takes the level back; drops a failure of the record.
  static void leave(logger_type& logger, const char* signature, std::size_t length) noexcept;

  logger_type& logger;
  const bool enabled;
  const char* const signature;
  const std::size_t length;
};

}  // namespace connector::diagnostics
