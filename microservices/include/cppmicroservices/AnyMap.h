#pragma once
// String-keyed maps of Any values: ordered, unordered, or unordered with case-insensitive keys.
//
// any_map picks its key semantics at construction (map_type) and keeps them through copies and
// moves. Iteration visits every entry once; for the two unordered kinds the order is
// unspecified. at() throws std::out_of_range for a missing key. AnyMap adds dotted lookups
// through nested maps and lists (AtCompoundKey). Not synchronised: share read-only or lock.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

#include "cppmicroservices/Any.h"
#include "cppmicroservices/FrameworkConfig.h"

namespace cppmicroservices {

namespace detail {
struct US_Framework_EXPORT any_map_cihash {
  std::size_t operator()(const std::string& key) const;
};
struct US_Framework_EXPORT any_map_ciequal {
  bool operator()(const std::string& l, const std::string& r) const;
};
// Orders keys bytewise, or ASCII case-insensitively when `caseInsensitive` is set.
struct US_Framework_EXPORT any_map_key_less {
  bool caseInsensitive = false;
  bool operator()(const std::string& l, const std::string& r) const;
};
}  // namespace detail

class US_Framework_EXPORT any_map {
 public:
  enum map_type : uint8_t { ORDERED_MAP, UNORDERED_MAP, UNORDERED_MAP_CASEINSENSITIVE_KEYS };

  using key_type = std::string;
  using mapped_type = Any;
  using value_type = std::pair<const key_type, mapped_type>;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = value_type&;
  using const_reference = const value_type&;
  using pointer = value_type*;
  using const_pointer = const value_type*;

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
  any_map(const ordered_any_map& m);
  any_map(ordered_any_map&& m);
  any_map(const unordered_any_map& m);
  any_map(unordered_any_map&& m);
  any_map(const unordered_any_cimap& m);
  any_map(unordered_any_cimap&& m);
  any_map(const any_map& m) = default;
  any_map(any_map&& m) noexcept = default;
  any_map& operator=(const any_map& m) = default;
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
  size_type count(const key_type& key) const { return entries.count(key); }
  void clear() { entries.clear(); }

  mapped_type& at(const key_type& key);
  const mapped_type& at(const key_type& key) const;
  mapped_type& operator[](const key_type& key) { return entries[key]; }
  mapped_type& operator[](key_type&& key) { return entries[std::move(key)]; }

  std::pair<iterator, bool> insert(const value_type& value) { return entries.insert(value); }
  template <class... Args>
  std::pair<iterator, bool> emplace(Args&&... args) {
    return entries.emplace(std::forward<Args>(args)...);
  }
  size_type erase(const key_type& key) { return entries.erase(key); }
  iterator erase(const_iterator pos) { return entries.erase(pos); }

  const_iterator find(const key_type& key) const { return entries.find(key); }

  // Same size and, for each key of this map, an equal value under that key in `rhs`.
  bool operator==(const any_map& rhs) const;
  bool operator!=(const any_map& rhs) const { return !(*this == rhs); }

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
  AnyMap(const ordered_any_map& m);
  AnyMap(ordered_any_map&& m);
  AnyMap(const unordered_any_map& m);
  AnyMap(unordered_any_map&& m);
  AnyMap(const unordered_any_cimap& m);
  AnyMap(unordered_any_cimap&& m);

  map_type GetType() const { return type; }

  // Follows a dotted path ("a.b.0.c") through nested AnyMap values and std::vector<Any>
  // lists (numeric segments index lists). Throws std::out_of_range for a missing key or
  // index, std::invalid_argument for a non-numeric list index or a path that continues
  // below a value that is neither a map nor a list.
  const mapped_type& AtCompoundKey(const key_type& key) const;
  // Same lookup; returns a copy of the value found, or `defaultValue` on any failure.
  mapped_type AtCompoundKey(const key_type& key, mapped_type defaultValue) const noexcept;
};

US_Framework_EXPORT std::ostream& any_value_to_string(std::ostream& os, const any_map& m);
US_Framework_EXPORT std::ostream& any_value_to_json(std::ostream& os, const any_map& m,
                                                    const uint8_t increment, const int32_t indent);
US_Framework_EXPORT std::ostream& any_value_to_string(std::ostream& os, const AnyMap& m);
US_Framework_EXPORT std::ostream& any_value_to_json(std::ostream& os, const AnyMap& m,
                                                    const uint8_t increment, const int32_t indent);

}  // namespace cppmicroservices
