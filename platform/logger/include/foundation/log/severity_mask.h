#pragma once
// Severity bits and the process-wide severity mask of the host logging library.
//
// A severity is a 32-bit value with exactly one bit set; a logger's mask holds the bits that
// are enabled. The names known here are the ones the environment variable QZ_LOG_MASK accepts.
//
// QZ_LOG_MASK holds comma-separated items, each a severity name (debug, trace_enter,
// trace_exit, warning, error) or a hexadecimal value with a 0x prefix (e.g. 0x328); items are
// OR-ed together and surrounding blanks are ignored. An unknown item is reported on the
// warnings stream (stderr for the environment) once and skipped. A value with no valid item at
// all (empty, or only unknown items) leaves the default, warning|error, so that a typo never
// silences errors; "0x0" turns everything off.
//
// All functions are safe from any thread and throw nothing but std::bad_alloc.
#include <cstdint>
#include <iosfwd>
#include <string_view>

#include "foundation/log/export.h"

namespace foundation::log {

namespace severity {
inline constexpr std::uint32_t debug = 0x8;
inline constexpr std::uint32_t trace_enter = 0x20;
inline constexpr std::uint32_t trace_exit = 0x40;
inline constexpr std::uint32_t warning = 0x100;
inline constexpr std::uint32_t error = 0x200;
}  // namespace severity

inline constexpr std::uint32_t default_severity_mask = severity::warning | severity::error;

// The name of a single severity bit, or an empty view for any other value.
QZ_FOUNDATION_LOG_API std::string_view severity_name(std::uint32_t severity) noexcept;

// Parses a QZ_LOG_MASK value (see above); unknown items are reported on `warnings`, each
// distinct item once.
QZ_FOUNDATION_LOG_API std::uint32_t parse_mask(std::string_view text, std::ostream& warnings);

// The mask new loggers start with: QZ_LOG_MASK as read on first use (or the default when it is
// not set), unless set_process_mask() changed it since.
QZ_FOUNDATION_LOG_API std::uint32_t process_mask();

// Sets the mask new loggers start with and the mask of every logger alive now.
QZ_FOUNDATION_LOG_API void set_process_mask(std::uint32_t mask);

}  // namespace foundation::log
