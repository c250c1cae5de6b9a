#include "foundation/log/indent_attribute.h"

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include <boost/log/attributes/attribute_value_impl.hpp>

namespace foundation::log::detail {

namespace {

// Levels of the calling thread, one entry per attribute that is indented on it right now;
// entries leave at level 0, so the list stays as short as the nesting of live loggers.
thread_local std::vector<std::pair<std::uint64_t, int>> t_levels;

std::atomic<std::uint64_t> g_next_id{1};

std::pair<std::uint64_t, int>* find_level(std::uint64_t id) noexcept {
  for (auto& entry : t_levels) {
    if (entry.first == id)
      return &entry;
  }
  return nullptr;
}

// Values are immutable and shared, so the usual levels cost no allocation per record. Leaked on
// purpose: records may still be opened from static destructors that run after ours.
boost::log::attribute_value value_of(int level) {
  constexpr int kShared = 32;
  static const auto* const shared = [] {
    auto* values = new std::vector<boost::log::attribute_value>();
    values->reserve(kShared);
    for (int i = 0; i < kShared; ++i) {
      values->emplace_back(new boost::log::attributes::attribute_value_impl<int>(i));
    }
    return values;
  }();
  if (level < kShared)
    return (*shared)[static_cast<std::size_t>(level)];
  return boost::log::attribute_value(new boost::log::attributes::attribute_value_impl<int>(level));
}

}  // namespace

// Keyed by a process-unique id rather than by address, so that a new attribute created at a
// freed one's address does not inherit a thread's stale level.
class indent_attribute::impl : public boost::log::attribute::impl {
 public:
  impl() : id_(g_next_id.fetch_add(1, std::memory_order_relaxed)) {}

  boost::log::attribute_value get_value() override { return value_of(level()); }

  void increase() {
    if (auto* entry = find_level(id_)) {
      ++entry->second;
    } else {
      t_levels.emplace_back(id_, 1);
    }
  }

  void decrease() noexcept {
    auto* entry = find_level(id_);
    if (entry == nullptr)
      return;
    if (--entry->second == 0) {
      *entry = t_levels.back();
      t_levels.pop_back();
    }
  }

  int level() const noexcept {
    const auto* entry = find_level(id_);
    return entry == nullptr ? 0 : entry->second;
  }

 private:
  const std::uint64_t id_;
};

indent_attribute::indent_attribute() : boost::log::attribute(new impl()) {}

indent_attribute::indent_attribute(const boost::log::attributes::cast_source& source)
    : boost::log::attribute(source.as<impl>()) {}

// An empty handle (a failed attribute_cast) has no level and ignores changes.
void indent_attribute::increase() {
  if (auto* p = static_cast<impl*>(get_impl()))
    p->increase();
}

void indent_attribute::decrease() noexcept {
  if (auto* p = static_cast<impl*>(get_impl()))
    p->decrease();
}

int indent_attribute::level() const noexcept {
  const auto* p = static_cast<const impl*>(get_impl());
  return p == nullptr ? 0 : p->level();
}

}  // namespace foundation::log::detail
