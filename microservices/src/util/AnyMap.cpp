/*
 * Implements a string-to-Any map whose key rule, case-sensitive or ASCII case-insensitive, is
 * chosen at construction by the map type. The constructor turns that type into the comparator of
 * the entries container, and lookups and inserts then follow it. AnyMap adds dotted paths:
 * AtCompoundKey resolves the first segment in the map itself and hands later ones to Step, which
 * descends into nested AnyMaps and lists. The printers walk the entries and call back into Any for
 * the values, which may be maps again.
 */
#include "cppmicroservices/AnyMap.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace cppmicroservices {

namespace {

// ASCII only, as the keys' contract says; inline, as the C library's tolower (a call and a
// locale lookup per character) dominated every property lookup.
inline unsigned char Lower(char c) {
  const auto u = static_cast<unsigned char>(c);
  // One unsigned comparison covers both ends of the range: 'A' to 'Z' become 0 to 25, while '@'
  // wraps to 255 and 'a' gives 32, so both stay as they are. Setting bit 0x20 turns 0x41 into
  // 0x61.
  return static_cast<unsigned char>(u - 'A') < 26u ? static_cast<unsigned char>(u | 0x20u) : u;
}

template <class Map>
void MoveInto(any_map& target, Map&& source) {
  for (auto& entry : source) {
    // Copies the key and moves only the value; emplace leaves an entry that is already there
    // untouched.
    target.emplace(entry.first, std::move(entry.second));
  }
}

template <class Map>
void CopyInto(any_map& target, const Map& source) {
  for (const auto& entry : source) {
    target.insert(entry);
  }
}

// One step of a dotted lookup: the child of `value` named `segment`.
const Any& Step(const Any& value, const std::string& segment) {
  // The type must be exactly AnyMap; the nested map then applies its own key rule to the segment.
  if (value.Type() == typeid(AnyMap)) {
    return ref_any_cast<AnyMap>(value).at(segment);
  }
  if (value.Type() == typeid(std::vector<Any>)) {
    const auto& list = ref_any_cast<std::vector<Any>>(value);
    const int index = std::stoi(segment);
    // Checked before the cast, which would turn -1 into a huge index and lose the message naming
    // the segment.
    if (index < 0) {
      throw std::out_of_range("Negative index '" + segment + "' for dotted get");
    }
    return list.at(static_cast<std::size_t>(index));
  }
  throw std::invalid_argument("Unsupported Any type at '" + segment + "' for dotted get");
}

}  // namespace

namespace detail {

// Keys that any_map_ciequal treats as equal must hash alike, so both fold through Lower.
std::size_t any_map_cihash::operator()(const std::string& key) const {
  // FNV-1a over the lower-cased bytes.
  std::size_t h = 1469598103934665603ULL;
  for (char c : key) {
    h ^= Lower(c);
    h *= 1099511628211ULL;
  }
  return h;
}

bool any_map_ciequal::operator()(const std::string& l, const std::string& r) const {
  // Folding maps one byte to one byte, so keys of different length can't be equal.
  if (l.size() != r.size()) {
    return false;
  }
  for (std::size_t i = 0; i < l.size(); ++i) {
    if (l[i] != r[i] && Lower(l[i]) != Lower(r[i])) {
      return false;
    }
  }
  return true;
}

bool any_map_key_less::operator()(const std::string& l, const std::string& r) const {
  if (!caseInsensitive) {
    return l < r;
  }
  std::size_t const n = l.size() < r.size() ? l.size() : r.size();
  // Keys often share a long prefix ("service.", "component."): skip what is equal eight bytes
  // at a time, as equal bytes are equal whatever their case.
  std::size_t i = 0;
  // The bound keeps both reads inside the shorter key: with n = 10 one block is compared and bytes
  // 8 and 9 are left to the loop below.
  for (; i + sizeof(std::uint64_t) <= n; i += sizeof(std::uint64_t)) {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::memcpy(&a, l.data() + i, sizeof(a));
    std::memcpy(&b, r.data() + i, sizeof(b));
    // The integers are tested for equality only, so byte order doesn't matter. On a mismatch i
    // stays at the block's start, since the difference may be one of case alone.
    if (a != b) {
      break;
    }
  }
  for (; i < n; ++i) {
    if (l[i] == r[i]) {
      continue;
    }
    // Compared as unsigned, so bytes past ASCII sort after the letters.
    const unsigned char a = Lower(l[i]);
    const unsigned char b = Lower(r[i]);
    if (a != b) {
      return a < b;
    }
  }
  // With an equal common part the shorter key comes first: "key" before "keys".
  return l.size() < r.size();
}

}  // namespace detail

// ORDERED_MAP and UNORDERED_MAP get the same case-sensitive comparator. Of duplicate keys in the
// list the first is kept, as insert doesn't overwrite.
any_map::any_map(map_type t, std::initializer_list<value_type> l)
    : type(t), entries(detail::any_map_key_less{t == UNORDERED_MAP_CASEINSENSITIVE_KEYS}) {
  for (const auto& entry : l) {
    entries.insert(entry);
  }
}

any_map::any_map(const ordered_any_map& m) : any_map(ORDERED_MAP) {
  CopyInto(*this, m);
}
any_map::any_map(ordered_any_map&& m) : any_map(ORDERED_MAP) {
  MoveInto(*this, std::move(m));
}
any_map::any_map(const unordered_any_map& m) : any_map(UNORDERED_MAP) {
  CopyInto(*this, m);
}
any_map::any_map(unordered_any_map&& m) : any_map(UNORDERED_MAP) {
  MoveInto(*this, std::move(m));
}
any_map::any_map(const unordered_any_cimap& m) : any_map(UNORDERED_MAP_CASEINSENSITIVE_KEYS) {
  CopyInto(*this, m);
}
any_map::any_map(unordered_any_cimap&& m) : any_map(UNORDERED_MAP_CASEINSENSITIVE_KEYS) {
  MoveInto(*this, std::move(m));
}

any_map::mapped_type& any_map::at(const key_type& key) {
  return entries.at(key);
}
const any_map::mapped_type& any_map::at(const key_type& key) const {
  return entries.at(key);
}

// With equal sizes, one direction of lookup is enough. The search uses the key rule of rhs, and
// the map types themselves aren't compared.
bool any_map::operator==(const any_map& rhs) const {
  if (size() != rhs.size()) {
    return false;
  }
  for (const auto& entry : entries) {
    auto it = rhs.entries.find(entry.first);
    if (it == rhs.entries.end() || !(it->second == entry.second)) {
      return false;
    }
  }
  return true;
}

// Without an explicit type an AnyMap is case-insensitive; the converting constructors below keep
// the rule of their source instead.
AnyMap::AnyMap(std::initializer_list<any_map::value_type> l)
    : any_map(UNORDERED_MAP_CASEINSENSITIVE_KEYS, l) {}
AnyMap::AnyMap(map_type t, std::initializer_list<any_map::value_type> l) : any_map(t, l) {}
AnyMap::AnyMap(const ordered_any_map& m) : any_map(m) {}
AnyMap::AnyMap(ordered_any_map&& m) : any_map(std::move(m)) {}
AnyMap::AnyMap(const unordered_any_map& m) : any_map(m) {}
AnyMap::AnyMap(unordered_any_map&& m) : any_map(std::move(m)) {}
AnyMap::AnyMap(const unordered_any_cimap& m) : any_map(m) {}
AnyMap::AnyMap(unordered_any_cimap&& m) : any_map(std::move(m)) {}

// Returns a reference into the stored values, copying none on the way. A missing key or index
// throws std::out_of_range, a step into a scalar std::invalid_argument.
const AnyMap::mapped_type& AnyMap::AtCompoundKey(const key_type& key) const {
  std::size_t pos = key.find('.');
  std::string segment = key.substr(0, pos);
  const Any* current = &at(segment);
  while (pos != std::string::npos) {
    std::size_t const next = key.find('.', pos + 1);
    // For "a.bc.d", pos = 1 and next = 4 give substr(2, 2) = "bc"; the last round has no next dot
    // and takes the rest, "d". A trailing dot yields an empty segment.
    segment = key.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
    current = &Step(*current, segment);
    pos = next;
  }
  return *current;
}

AnyMap::mapped_type AnyMap::AtCompoundKey(const key_type& key,
                                          mapped_type defaultValue) const noexcept {
  try {
    // The result is copied inside the try block, so a copy that throws also ends in the default.
    return AtCompoundKey(key);
  } catch (...) {
    return defaultValue;
  }
}

std::ostream& any_value_to_string(std::ostream& os, const any_map& m) {
  os << "{";
  for (auto it = m.begin(); it != m.end(); ++it) {
    if (it != m.begin()) {
      os << ", ";
    }
    // The non-throwing form lets a map holding an empty Any still be printed.
    os << it->first << " : " << it->second.ToStringNoExcept();
  }
  return os << "}";
}

std::ostream& any_value_to_json(std::ostream& os, const any_map& m, const uint8_t increment,
                                const int32_t indent) {
  if (m.empty()) {
    return os << "{}";
  }
  os << "{";
  for (auto it = m.begin(); it != m.end(); ++it) {
    if (it != m.begin()) {
      os << ",";
    }
    // Members sit one increment deeper than the map, and the closing brace returns to indent: with
    // increment 4 and indent 0, columns 4 and 0.
    detail::json_newline(os, increment, indent + increment);
    detail::json_quoted(os, it->first);
    os << " : " << it->second.ToJSON(increment, indent + increment);
  }
  detail::json_newline(os, increment, indent);
  return os << "}";
}

std::ostream& any_value_to_string(std::ostream& os, const AnyMap& m) {
  // The cast selects the any_map overload; without it this function would call itself forever.
  return any_value_to_string(os, static_cast<const any_map&>(m));
}

std::ostream& any_value_to_json(std::ostream& os, const AnyMap& m, const uint8_t increment,
                                const int32_t indent) {
  return any_value_to_json(os, static_cast<const any_map&>(m), increment, indent);
}

}  // namespace cppmicroservices
