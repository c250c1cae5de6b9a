#pragma once
// Writes the calling thread's Boost.Log severity slot, which the logger's "Severity" attribute
// reads when a record is opened on the same thread.
#include <cstdint>

#include <boost/log/sources/severity_feature.hpp>

namespace connector::diagnostics::detail {

// The attribute views the slot as its own value type; write it through the same view so the two
// agree whatever the byte order.
inline std::uint32_t& thread_severity_slot() noexcept {
  return reinterpret_cast<std::uint32_t&>(boost::log::sources::aux::get_severity_level());
}

inline void set_thread_severity(std::uint32_t severity) noexcept {
  thread_severity_slot() = severity;
}

}  // namespace connector::diagnostics::detail
