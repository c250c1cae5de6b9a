/*
 * Builds a logger's source attributes, ties its lifetime to the process registry and edits the
 * attributes under the exclusive lock. Registration comes last in construction, so an attribute
 * insertion that throws leaves no dangling pointer in the registry.
 */
#include "foundation/log/basic_diagnostic_logger.h"

#include <mutex>

#include <boost/log/attributes/constant.hpp>
#include <boost/log/sources/severity_feature.hpp>

#include "logger_registry.h"

namespace foundation::log {

namespace attrs = boost::log::attributes;

basic_diagnostic_logger<char>::basic_diagnostic_logger(const std::string& channel)
    : core_(boost::log::core::get()), mask_(0), channel_(channel) {
  attributes_.insert("Channel", attrs::constant<std::string>(channel));
  // Its value is whatever the opening thread last wrote into its severity slot.
  attributes_.insert("Severity", boost::log::sources::aux::severity_level<std::uint32_t>());
  // The set holds a handle to indent_'s own counter, so later indent() changes show in new
  // records.
  attributes_.insert("Indent", indent_);
  mask_.store(detail::register_logger(this), std::memory_order_relaxed);
}

basic_diagnostic_logger<char>::~basic_diagnostic_logger() {
  detail::unregister_logger(this);
}

bool basic_diagnostic_logger<char>::add_attribute(const boost::log::attribute_name& name,
                                                  const boost::log::attribute& attr, bool replace) {
  std::unique_lock<lock_type> hold(mutex_);
  const auto found = attributes_.find(name);
  // insert() leaves an existing entry as it is, so replacement assigns through the iterator.
  if (found != attributes_.end()) {
    if (!replace)
      return false;
    found->second = attr;
    return true;
  }
  attributes_.insert(name, attr);
  return true;
}

}  // namespace foundation::log
