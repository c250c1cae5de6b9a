#pragma once
// The severities of the bundle's diagnostic records. Each value is a single bit that a log
// statement tests against its logger's mask; they are flags, never compared by size. Records
// carry the value as a std::uint32_t "Severity" attribute.
#include <cstdint>

#include <foundation/log/severity_mask.h>

namespace connector::diagnostics {

enum class diagnostic_severity : std::uint32_t {
  debug = 0x8,
  trace_enter = 0x20,  // its bit also decides whether a trace scope is active at all
  trace_exit = 0x40,   // never tested: a scope that was entered always writes its exit
  warning = 0x100,
  error = 0x200,
};

// The severity's single bit, as masks and the "Severity" attribute hold it.
constexpr std::uint32_t to_bits(diagnostic_severity severity) noexcept {
  return static_cast<std::uint32_t>(severity);
}

// The host library names these bits in its sinks and in QZ_LOG_MASK.
static_assert(to_bits(diagnostic_severity::debug) == foundation::log::severity::debug);
static_assert(to_bits(diagnostic_severity::trace_enter) == foundation::log::severity::trace_enter);
static_assert(to_bits(diagnostic_severity::trace_exit) == foundation::log::severity::trace_exit);
static_assert(to_bits(diagnostic_severity::warning) == foundation::log::severity::warning);
static_assert(to_bits(diagnostic_severity::error) == foundation::log::severity::error);

}  // namespace connector::diagnostics
