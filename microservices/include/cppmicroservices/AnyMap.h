#pragma once
// String-keyed maps of Any values: ordered, unordered, or unordered with case-insensitive keys.
//
// any_map picks its key semantics at construction (map_type) and keeps them through copies and
// moves. Iteration visits every entry once; for the two unordered kinds the order is
// unspecified. at() throws std::out_of_range for a missing key. AnyMap adds dotted lookups
// through nested maps and lists (AtCompoundKey). Not synchronised: share read-only or lock.

#include "cppmicroservices/Any.h"
#include "cppmicroservices/FrameworkConfig.h"

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

namespace cppmicroservices {

namespace detail {
struct US_Framework_EXPORT any_map_cihash {
  std::size_t operator()(std::string const& key) const;
};
struct US_Framework_EXPORT any_map_ciequal {
  bool operator()(std::string const& l, std::string const& r) const;
};
// Orders keys bytewise, or ASCII case-insensitively when `caseInsensitive` is set.
struct US_Framework_EXPORT any_map_key_less {
  bool caseInsensitive = false;
  bool operator()(std::string const& l, std::string const& r) const;
};
}  // namespace detail

class US_Framework_EXPORT any_map {
 public:
  enum map_type : uint8_t { ORDERED_MAP, UNORDERED_MAP, UNORDERED_MAP_CASEINSENSITIVE_KEYS };

  using key_type = std::string;
  using mapped_type = Any;
  using value_type = std::pair<key_type const, mapped_type>;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = value_type&;
  using const_reference = value_type const&;
  using pointer = value_type*;
  using const_pointer = value_type const*;

  using ordered_any_map = std::map<std::string, Any>;
  using unordered_any_map = std::unordered_map<std::string, Any>;
  using unordered_any_cimap =
      std::unordered_map<std::string, Any, detail::any_map_cihash, detail::any_map_ciequal>;

 private:
  using storage_type = std::map<std::string, Any, detail::any_map_key_less>;

 public:
  using iterator = storage_type::iterator;
  using const_iterator = storage_type::const_iterator;

  any_map(map_type type, std::initializer_list<value_type> l = {});
  any_map(ordered_any_map const& m);
  any_map(ordered_any_map&& m);
  any_map(unordered_any_map const& m);
  any_map(unordered_any_map&& m);
  any_map(unordered_any_cimap const& m);
  any_map(unordered_any_cimap&& m);
  any_map(any_map const& m) = default;
  any_map(any_map&& m) noexcept = default;
  any_map& operator=(any_map const& m) = default;
  any_map& operator=(any_map&& m) noexcept = default;
  ~any_map() = default;

  iterator begin() { return entries.begin(); }
  const_iterator begin() const { return entries.begin(); }
  const_iterator cbegin() const { return entries.cbegin(); }
  iterator end() { return entries.end(); }
  const_iterator end() const { return entries.end(); }
  const_iterator cend() const { return entries.cend(); }

  bool empty() const { return entries.empty(); }
  size_type size() const { return entries.size(); }
  size_type count(key_type const& key) const { return entries.count(key); }
  void clear() { entries.clear(); }

  mapped_type& at(key_type const& key);
  mapped_type const& at(key_type const& key) const;
  mapped_type& operator[](key_type const& key) { return entries[key]; }
  mapped_type& operator[](key_type&& key) { return entries[std::move(key)]; }

  std::pair<iterator, bool> insert(value_type const& value) { return entries.insert(value); }
  template <class... Args>
  std::pair<iterator, bool> emplace(Args&&... args) {
    return entries.emplace(std::forward<Args>(args)...);
  }
  size_type erase(key_type const& key) { return entries.erase(key); }
  iterator erase(const_iterator pos) { return entries.erase(pos); }

  const_iterator find(key_type const& key) const { return entries.find(key); }

  // Same size and, for each key of this map, an equal value under that key in `rhs`.
  bool operator==(any_map const& rhs) const;
  bool operator!=(any_map const& rhs) const { return !(*this == rhs); }

 protected:
  map_type type;

 private:
  storage_type entries;
};

class US_Framework_EXPORT AnyMap : public any_map {
 public:
  // Case-insensitive keys.
  AnyMap(std::initializer_list<any_map::value_type> l = {});
  AnyMap(map_type type, std::initializer_list<any_map::value_type> l = {});
  AnyMap(ordered_any_map const& m);
  AnyMap(ordered_any_map&& m);
  AnyMap(unordered_any_map const& m);
  AnyMap(unordered_any_map&& m);
  AnyMap(unordered_any_cimap const& m);
  AnyMap(unordered_any_cimap&& m);

  map_type GetType() const { return type; }

  // Follows a dotted path ("a.b.0.c") through nested AnyMap values and std::vector<Any>
  // lists (numeric segments index lists). Throws std::out_of_range for a missing key or
  // index, std::invalid_argument for a non-numeric list index or a path that continues
  // below a value that is neither a map nor a list.
  mapped_type const& AtCompoundKey(key_type const& key) const;
  // Same lookup; returns a copy of the value found, or `defaultValue` on any failure.
  mapped_type AtCompoundKey(key_type const& key, mapped_type defaultValue) const noexcept;
};

US_Framework_EXPORT std::ostream& any_value_to_string(std::ostream& os, any_map const& m);
US_Framework_EXPORT std::ostream& any_value_to_json(std::ostream& os, any_map const& m,
                                                    uint8_t const increment, int32_t const indent);
US_Framework_EXPORT std::ostream& any_value_to_string(std::ostream& os, AnyMap const& m);
US_Framework_EXPORT std::ostream& any_value_to_json(std::ostream& os, AnyMap const& m,
                                                    uint8_t const increment, int32_t const indent);

}  // namespace cppmicroservices
