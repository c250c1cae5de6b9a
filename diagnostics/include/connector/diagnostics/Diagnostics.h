#pragma once
// The bundle's diagnostics over the host logger: severities, the log statement and function
// trace scopes.
//
//   CONNECTOR_LOG(logger, diagnostic_severity::debug, "Loading ", name);
//     Writes the pieces, in order, into one record. When the severity's bit is clear in the
//     logger's mask the statement costs one load and one bit test: nothing is called, locked or
//     allocated and no piece is evaluated. A piece that throws keeps the record back and the
//     exception goes on. At least one piece is required.
//
//   CONNECTOR_TRACE_FUNCTION(logger);
//     As the first statement of a function, traces it (see function_trace_scope.h) under the
//     compiler's full signature of the enclosing function.
//
//   CONNECTOR_TRACE_FUNCTION_NOTHROW(logger);
//     The same for functions that must not throw (teardown, destructors): a failure to write the
//     entry record is dropped and the function is then not traced.
//
// `logger` is a foundation::log::basic_diagnostic_logger<char>, usually one per source file
// with static storage.
#include <cstdint>

#include "connector/diagnostics/detail/log_statement.h"
#include "connector/diagnostics/diagnostic_severity.h"
#include "connector/diagnostics/function_trace_scope.h"

#if defined(__GNUC__) || defined(__clang__)
#define CONNECTOR_DIAGNOSTICS_UNLIKELY(condition) __builtin_expect(!!(condition), 0)
#define CONNECTOR_DIAGNOSTICS_SIGNATURE __PRETTY_FUNCTION__
#elif defined(_MSC_VER)
#define CONNECTOR_DIAGNOSTICS_UNLIKELY(condition) (condition)
#define CONNECTOR_DIAGNOSTICS_SIGNATURE __FUNCSIG__
#else
#define CONNECTOR_DIAGNOSTICS_UNLIKELY(condition) (condition)
#define CONNECTOR_DIAGNOSTICS_SIGNATURE __func__
#endif

#define CONNECTOR_DIAGNOSTICS_CONCAT_(a, b) a##b
#define CONNECTOR_DIAGNOSTICS_CONCAT(a, b) CONNECTOR_DIAGNOSTICS_CONCAT_(a, b)

// Writes the pieces into one record of `severity` when its bit is set in the logger's mask (see
// above). The pieces sit inside the branch so that they are evaluated only for an opened record.
#define CONNECTOR_LOG(logger, severity, ...)                                                   \
  do {                                                                                         \
    ::connector::diagnostics::logger_type& connector_log_logger_ = (logger);                   \
    const ::std::uint32_t connector_log_bits_ = ::connector::diagnostics::to_bits(severity);   \
    if (CONNECTOR_DIAGNOSTICS_UNLIKELY((connector_log_logger_.mask() & connector_log_bits_) != \
                                       0)) {                                                   \
      ::connector::diagnostics::detail::log_statement connector_log_statement_(                \
          connector_log_logger_, connector_log_bits_);                                         \
      if (connector_log_statement_)                                                            \
        connector_log_statement_.write(__VA_ARGS__);                                           \
    }                                                                                          \
  } while (false)

// Traces the enclosing function (see above). The signature is a static array, so its length is
// known at compile time.
#define CONNECTOR_TRACE_FUNCTION(logger)                                           \
  ::connector::diagnostics::function_trace_scope CONNECTOR_DIAGNOSTICS_CONCAT(     \
      connector_trace_scope_, __LINE__)((logger), CONNECTOR_DIAGNOSTICS_SIGNATURE, \
                                        sizeof(CONNECTOR_DIAGNOSTICS_SIGNATURE) - 1)

// Traces the enclosing function without throwing (see above).
#define CONNECTOR_TRACE_FUNCTION_NOTHROW(logger)                                     \
  ::connector::diagnostics::function_trace_scope CONNECTOR_DIAGNOSTICS_CONCAT(       \
      connector_trace_scope_, __LINE__)((logger), CONNECTOR_DIAGNOSTICS_SIGNATURE,   \
                                        sizeof(CONNECTOR_DIAGNOSTICS_SIGNATURE) - 1, \
                                        ::std::nothrow)
