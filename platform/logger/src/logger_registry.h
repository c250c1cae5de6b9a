#pragma once
// The loggers alive in the process, so that set_process_mask() can reach loggers that live in
// other libraries. Internal to the host logging library; safe from any thread.
#include <cstdint>

namespace foundation::log {
template <class CharT>
class basic_diagnostic_logger;
}

namespace foundation::log::detail {

// Registers `logger` and returns the mask it starts with, atomically with respect to
// set_process_mask(), so that no logger misses a change.
std::uint32_t register_logger(basic_diagnostic_logger<char>* logger);
void unregister_logger(basic_diagnostic_logger<char>* logger) noexcept;

}  // namespace foundation::log::detail
