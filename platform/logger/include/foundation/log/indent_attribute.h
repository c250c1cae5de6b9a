#pragma once
// A Boost.Log attribute whose value is the current indentation level (int) of the calling
// thread for this attribute.
//
// The level is counted per thread: trace scopes increase and decrease it on the thread that
// runs the traced function, so scopes of unrelated threads never indent each other's records.
// Copies of the attribute share one counter, as Boost.Log attribute handles do. The value is
// taken when a record is opened, so a record shows the level at that moment.
//
// Every operation is safe from any thread and affects only the calling thread's level.
#include <boost/log/attributes/attribute.hpp>
#include <boost/log/attributes/attribute_cast.hpp>

#include "foundation/log/export.h"

namespace foundation::log::detail {

class QZ_FOUNDATION_LOG_API indent_attribute : public boost::log::attribute {
 public:
  // A new counter, at level 0 on every thread.
  indent_attribute();
  // For boost::log::attribute_cast.
  explicit indent_attribute(const boost::log::attributes::cast_source& source);

  // One level more for the calling thread; may throw std::bad_alloc the first time a thread
  // indents.
  void increase();
  // One level less for the calling thread; level 0 stays 0.
  void decrease() noexcept;
  // The calling thread's level.
  int level() const noexcept;

 private:
  class impl;
};

}  // namespace foundation::log::detail
