#pragma once
// A channel logger over the Boost.Log core with a mask of enabled severities.
//
// Records carry the attributes "Channel" (std::string, the constructor's text), "Severity"
// (std::uint32_t, read from the calling thread's Boost.Log severity slot when the record is
// opened) and "Indent" (int, the calling thread's indentation level). Sinks are installed on the
// Boost.Log core as usual.
//
// The object is meant to live for a library's lifetime (static storage) and is not copyable or
// movable. mask() and set_mask() are lock-free and safe from any thread; a changed mask affects
// statements that read it afterwards. The lock is taken exclusively only around writing the
// severity slot and opening a record, and around changing the source attributes. The
// constructor throws std::bad_alloc only; nothing else here throws.
#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <string>

#include <boost/log/attributes/attribute_set.hpp>
#include <boost/log/core/core.hpp>
#include <boost/smart_ptr/shared_ptr.hpp>

#include "foundation/log/export.h"
#include "foundation/log/indent_attribute.h"

namespace foundation::log {

template <class CharT>
class basic_diagnostic_logger;

template <>
class QZ_FOUNDATION_LOG_API basic_diagnostic_logger<char> {
 public:
  using lock_type = std::shared_mutex;

  // Starts with process_mask() and follows later set_process_mask() calls.
  explicit basic_diagnostic_logger(const std::string& channel);
  // Stops following set_process_mask(); never throws.
  ~basic_diagnostic_logger();

  basic_diagnostic_logger(const basic_diagnostic_logger&) = delete;
  basic_diagnostic_logger& operator=(const basic_diagnostic_logger&) = delete;

  // The severities enabled now; lock-free.
  std::uint32_t mask() const noexcept { return mask_.load(std::memory_order_relaxed); }
  // Enables exactly the severities of `mask` for statements that read the mask afterwards.
  void set_mask(std::uint32_t mask) noexcept { mask_.store(mask, std::memory_order_relaxed); }

  // Adds or replaces a source attribute of this logger's records; false if `name` was taken
  // and `replace` is false. Takes the lock.
  bool add_attribute(const boost::log::attribute_name& name, const boost::log::attribute& attr,
                     bool replace = false);

  // The "Channel" of this logger's records, as given to the constructor.
  const std::string& channel() const noexcept { return channel_; }

  // The parts a log statement uses to open a record. source_attributes() may be read only
  // while mutex() is held.
  lock_type& mutex() const noexcept { return mutex_; }
  const boost::shared_ptr<boost::log::core>& core() const noexcept { return core_; }
  const boost::log::attribute_set& source_attributes() const noexcept { return attributes_; }
  detail::indent_attribute& indent() noexcept { return indent_; }

 private:
  mutable lock_type mutex_;
  boost::shared_ptr<boost::log::core> core_;
  boost::log::attribute_set attributes_;
  detail::indent_attribute indent_;
  std::atomic<std::uint32_t> mask_;
  std::string channel_;
};

}  // namespace foundation::log
