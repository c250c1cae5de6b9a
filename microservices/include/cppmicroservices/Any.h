/*
 * Type erasure happens in a private holder object: constructing or assigning a value builds a
 * Holder for its exact type, and from then on printing, cloning and comparing go through virtual
 * calls on it. The holder passes its value to the any_value_to_string and any_value_to_json
 * overloads, which recurse into containers and nested Any values. Every typed read ends in the
 * pointer form of any_cast, which checks the type before it touches the holder. The const, value
 * and reference forms only add constness, a copy or an exception.
 */
#pragma once
// A value of any copyable type, with type-checked extraction (any_cast) and text forms.
//
// Any owns a copy of its value; copying an Any copies the value. The cast functions compare the
// exact stored type: any_cast<long> of an Any holding an int fails. Pointer casts return nullptr
// on a mismatch; reference and value casts throw BadAnyCastException. ToString() throws
// std::logic_error("empty any") for an empty Any, ToStringNoExcept() returns "" instead.
// An Any is as thread-safe as the value it holds: concurrent reads are fine, writes are not.

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "cppmicroservices/FrameworkConfig.h"

namespace cppmicroservices {

class Any;

namespace detail {
US_Framework_EXPORT std::string GetDemangledName(const std::type_info& typeInfo);
US_Framework_EXPORT void ThrowBadAnyCastException(const std::string& funcName,
                                                  const std::type_info& source,
                                                  const std::type_info& target);

// The specialization below wins only when writing a const T to a std::ostream compiles; otherwise
// substitution fails silently and this false default stays. The printers branch on it at compile
// time.
template <class T, class = void>
struct is_streamable : std::false_type {};
template <class T>
struct is_streamable<
    T, std::void_t<decltype(std::declval<std::ostream&>() << std::declval<const T&>())>>
    : std::true_type {};

// Works like is_streamable, and also requires that the result of == converts to bool.
template <class T, class = void>
struct is_equality_comparable : std::false_type {};
template <class T>
struct is_equality_comparable<
    T, std::void_t<decltype(bool(std::declval<const T&>() == std::declval<const T&>()))>>
    : std::true_type {};
}  // namespace detail

// Text forms. Containers print as "[a,b]", maps as "{k : v, k2 : v2}"; a type without an
// operator<< prints as its demangled type name.
US_Framework_EXPORT std::ostream& any_value_to_string(std::ostream& os, const Any& any);
US_Framework_EXPORT std::ostream& any_value_to_json(std::ostream& os, const Any& val,
                                                    const uint8_t increment, const int32_t indent);
// This and the bool overload are not templates, so they win the tie against the generic template
// for an exact std::string or bool. Without the bool one, the arithmetic branch would stream true
// as 1 by default.
US_Framework_EXPORT std::ostream& any_value_to_json(std::ostream& os, const std::string& val,
                                                    const uint8_t increment, const int32_t indent);
US_Framework_EXPORT std::ostream& any_value_to_json(std::ostream& os, bool val,
                                                    const uint8_t increment, const int32_t indent);

// These declarations must precede the definitions. A container printer calls the printer of its
// element type, and for std::vector<std::list<int>> argument-dependent lookup searches only std,
// so an overload not yet declared here would not be found.
template <class T>
std::ostream& any_value_to_string(std::ostream& os, T const& val);
template <class E>
std::ostream& any_value_to_string(std::ostream& os, const std::vector<E>& vec);
template <class E>
std::ostream& any_value_to_string(std::ostream& os, const std::list<E>& l);
template <class E>
std::ostream& any_value_to_string(std::ostream& os, const std::set<E>& s);
template <class K, class V>
std::ostream& any_value_to_string(std::ostream& os, const std::map<K, V>& m);

template <class T>
std::ostream& any_value_to_json(std::ostream& os, T const& val, const uint8_t increment,
                                const int32_t indent);
template <class E>
std::ostream& any_value_to_json(std::ostream& os, const std::vector<E>& vec,
                                const uint8_t increment, const int32_t indent);
template <class E>
std::ostream& any_value_to_json(std::ostream& os, const std::list<E>& l, const uint8_t increment,
                                const int32_t indent);
template <class E>
std::ostream& any_value_to_json(std::ostream& os, const std::set<E>& s, const uint8_t increment,
                                const int32_t indent);
template <class K, class V>
std::ostream& any_value_to_json(std::ostream& os, const std::map<K, V>& m, const uint8_t increment,
                                const int32_t indent);

namespace detail {
// Line break plus indentation when pretty printing (increment > 0), nothing otherwise.
US_Framework_EXPORT void json_newline(std::ostream& os, const uint8_t increment,
                                      const int32_t indent);
US_Framework_EXPORT void json_quoted(std::ostream& os, const std::string& text);

// Elements go through the overload set, so nesting works: a vector holding {1,2} and {3} gives
// "[[1,2],[3]]", and an empty range gives "[]". The iterators need only ++, * and !=, which lets
// lists and sets share this code.
template <class Iterator>
std::ostream& container_to_string(std::ostream& os, Iterator first, Iterator last) {
  os << "[";
  for (Iterator i = first; i != last; ++i) {
    if (i != first) {
      os << ",";
    }
    any_value_to_string(os, *i);
  }
  return os << "]";
}

template <class Iterator>
std::ostream& container_to_json(std::ostream& os, Iterator first, Iterator last,
                                const uint8_t increment, const int32_t indent) {
  // Returning early keeps an empty container on one line; the code below would put a line break
  // between the brackets.
  if (first == last) {
    return os << "[]";
  }
  os << "[";
  for (Iterator i = first; i != last; ++i) {
    if (i != first) {
      os << ",";
    }
    // Each nesting level adds increment to the column. With increment 4 and indent 0, elements
    // start at column 4, those of a nested container at 8, and the outer closing bracket returns
    // to 0.
    json_newline(os, increment, indent + increment);
    any_value_to_json(os, *i, increment, indent + increment);
  }
  json_newline(os, increment, indent);
  return os << "]";
}

// JSON object keys must be strings, so a key of another type is streamed to text first: the int 7
// is passed on as the text 7. There is no fallback for a key type without operator<<; holding such
// a map in an Any does not compile.
template <class Key>
void key_to_json(std::ostream& os, const Key& key) {
  std::ostringstream text;
  text << key;
  json_quoted(os, text.str());
}
}  // namespace detail

template <class T>
std::ostream& any_value_to_string(std::ostream& os, T const& val) {
  // The test must be if constexpr: the untaken branch is discarded, so os << val is never compiled
  // for a type that lacks the operator.
  if constexpr (detail::is_streamable<T>::value) {
    os << val;
  } else {
    os << detail::GetDemangledName(typeid(T));
  }
  return os;
}
template <class E>
std::ostream& any_value_to_string(std::ostream& os, const std::vector<E>& vec) {
  return detail::container_to_string(os, vec.begin(), vec.end());
}
template <class E>
std::ostream& any_value_to_string(std::ostream& os, const std::list<E>& l) {
  return detail::container_to_string(os, l.begin(), l.end());
}
template <class E>
std::ostream& any_value_to_string(std::ostream& os, const std::set<E>& s) {
  return detail::container_to_string(os, s.begin(), s.end());
}
template <class K, class V>
std::ostream& any_value_to_string(std::ostream& os, const std::map<K, V>& m) {
  os << "{";
  for (auto i = m.begin(); i != m.end(); ++i) {
    if (i != m.begin()) {
      os << ", ";
    }
    // Keys are streamed directly while values use the overload set, so a value may be a container
    // or an Any, but a key needs its own operator<<.
    os << i->first << " : ";
    any_value_to_string(os, i->second);
  }
  return os << "}";
}

// Fallback for types without a closer overload. Numbers are written bare, other streamable types
// become quoted text, and the rest become null rather than the type name used by the string form.
// The increment and indent are unnamed because nothing here nests.
template <class T>
std::ostream& any_value_to_json(std::ostream& os, T const& val, uint8_t const, int32_t const) {
  if constexpr (std::is_arithmetic_v<T>) {
    os << val;
  } else if constexpr (detail::is_streamable<T>::value) {
    std::ostringstream text;
    text << val;
    detail::json_quoted(os, text.str());
  } else {
    os << "null";
  }
  return os;
}
template <class E>
std::ostream& any_value_to_json(std::ostream& os, const std::vector<E>& vec,
                                const uint8_t increment, const int32_t indent) {
  return detail::container_to_json(os, vec.begin(), vec.end(), increment, indent);
}
template <class E>
std::ostream& any_value_to_json(std::ostream& os, const std::list<E>& l, const uint8_t increment,
                                const int32_t indent) {
  return detail::container_to_json(os, l.begin(), l.end(), increment, indent);
}
template <class E>
std::ostream& any_value_to_json(std::ostream& os, const std::set<E>& s, const uint8_t increment,
                                const int32_t indent) {
  return detail::container_to_json(os, s.begin(), s.end(), increment, indent);
}
template <class K, class V>
std::ostream& any_value_to_json(std::ostream& os, const std::map<K, V>& m, const uint8_t increment,
                                const int32_t indent) {
  if (m.empty()) {
    return os << "{}";
  }
  os << "{";
  for (auto i = m.begin(); i != m.end(); ++i) {
    if (i != m.begin()) {
      os << ",";
    }
    // The line break comes after the comma and before the key, so each entry gets its own line
    // when pretty printing. The value receives the deeper indent, so a nested map closes under its
    // own key's column.
    detail::json_newline(os, increment, indent + increment);
    detail::key_to_json(os, i->first);
    os << " : ";
    any_value_to_json(os, i->second, increment, indent + increment);
  }
  detail::json_newline(os, increment, indent);
  return os << "}";
}

// Thrown by the reference and value forms of any_cast on a type mismatch.
class BadAnyCastException : public std::bad_cast {
 public:
  BadAnyCastException(std::string msg = "") : std::bad_cast(), _msg(std::move(msg)) {}
  ~BadAnyCastException() override = default;
  const char* what() const noexcept override {
    // The returned pointer refers either to a literal or to _msg, so it must not be used after the
    // exception object is gone.
    return _msg.empty() ? "cppmicroservices::BadAnyCastException: "
                          "failed conversion using cppmicroservices::any_cast"
                        : _msg.c_str();
  }

 private:
  std::string _msg;
};

// A null _content is the empty state, and members that dereference it have to check for that
// first.
class US_Framework_EXPORT Any {
 public:
  Any() = default;

  // Not explicit, so a plain value converts to an Any wherever one is expected. A string literal
  // deduces an array type, which Holder cannot copy, so text has to be passed as a std::string.
  template <typename ValueType>
  Any(const ValueType& value) : _content(new Holder<ValueType>(value)) {}

  // Takes rvalues only. For an lvalue, ValueType deduces to a reference, and without that check
  // the caller's variable would be moved from. Excluding Any itself leaves copies and moves to the
  // constructors below instead of wrapping one Any inside another.
  template <typename ValueType,
            typename = std::enable_if_t<!std::is_same_v<Any, std::decay_t<ValueType>> &&
                                        !std::is_reference_v<ValueType>>>
  Any(ValueType&& value) : _content(new Holder<std::decay_t<ValueType>>(std::move(value))) {}

  Any(const Any& other) : _content(other._content ? other._content->Clone() : nullptr) {}
  // The source is left empty, since moving a unique_ptr nulls it.
  Any(Any&& other) noexcept : _content(std::move(other._content)) {}
  ~Any() = default;

  Any& Swap(Any& rhs) noexcept {
    std::swap(_content, rhs._content);
    return *this;
  }

  template <typename ValueType>
  Any& operator=(const ValueType& rhs) {
    // The new holder is built completely before the swap, so if copying the value throws, this Any
    // keeps its old content. The old value is destroyed with the temporary.
    Any(rhs).Swap(*this);
    return *this;
  }
  template <typename ValueType,
            typename = std::enable_if_t<!std::is_same_v<Any, std::decay_t<ValueType>> &&
                                        !std::is_reference_v<ValueType>>>
  Any& operator=(ValueType&& rhs) {
    Any(std::move(rhs)).Swap(*this);
    return *this;
  }
  Any& operator=(const Any& rhs) {
    // Copying first also makes self-assignment harmless.
    Any(rhs).Swap(*this);
    return *this;
  }
  Any& operator=(Any&& rhs) noexcept {
    _content = std::move(rhs._content);
    return *this;
  }

  // True when both are empty, or hold the same type and equal values. Values of a type
  // without operator== never compare equal.
  bool operator==(const Any& rhs) const;
  bool operator!=(const Any& rhs) const { return !(*this == rhs); }

  template <typename ValueType>
  bool operator==(const ValueType& val) const;
  template <typename ValueType>
  bool operator!=(const ValueType& val) const {
    return !(*this == val);
  }

  bool Empty() const { return !_content; }

  // Throws std::logic_error("empty any") for an empty Any.
  std::string ToString() const;
  // "" for an empty Any or when the text form cannot be made.
  std::string ToStringNoExcept() const;
  // JSON text; "null" for an empty Any. increment > 0 pretty prints, indent is the start column.
  std::string ToJSON(const uint8_t increment, const int32_t indent) const;
  // A call with a single number lands here through conversion to bool: ToJSON(4) asks for pretty
  // printing, not for an increment of 4.
  std::string ToJSON(bool prettyPrint = false) const;

  // typeid(void) when empty.
  const std::type_info& Type() const { return _content ? _content->Type() : typeid(void); }

 private:
  class Placeholder {
   public:
    // Must be virtual, because _content deletes the Holder through a Placeholder pointer.
    virtual ~Placeholder() = default;
    virtual void ToString(std::ostream& os) const = 0;
    virtual void ToJSON(std::ostream& os, uint8_t increment, int32_t indent) const = 0;
    virtual const std::type_info& Type() const = 0;
    virtual std::unique_ptr<Placeholder> Clone() const = 0;
    virtual bool Equals(const Placeholder& other) const = 0;
  };

  // Holding a type instantiates all these virtual functions for it, whether or not they are
  // called. A move-only type is therefore rejected at compile time by Clone, even if the Any is
  // never copied.
  template <typename ValueType>
  class Holder final : public Placeholder {
   public:
    explicit Holder(const ValueType& value) : _held(value) {}
    explicit Holder(ValueType&& value) : _held(std::move(value)) {}
    void ToString(std::ostream& os) const override { any_value_to_string(os, _held); }
    void ToJSON(std::ostream& os, uint8_t increment, int32_t indent) const override {
      any_value_to_json(os, _held, increment, indent);
    }
    const std::type_info& Type() const override { return typeid(ValueType); }
    std::unique_ptr<Placeholder> Clone() const override {
      return std::unique_ptr<Placeholder>(new Holder(_held));
    }
    bool Equals(const Placeholder& other) const override {
      if constexpr (detail::is_equality_comparable<ValueType>::value) {
        // The type comparison has to come first: it is what makes the static_cast valid, and &&
        // skips the cast when the types differ. An Any holding int 1 thus differs from one holding
        // long 1.
        return other.Type() == Type() && static_cast<const Holder&>(other)._held == _held;
      } else {
        return false;
      }
    }
    ValueType _held;
  };

  // Only this form needs access to Holder and _content; the other casts are built on it.
  template <typename ValueType>
  friend ValueType* any_cast(Any* operand);

  std::unique_ptr<Placeholder> _content;
};

// A null operand gives nullptr, and so does an empty Any, whose Type() is typeid(void). The result
// points into the holder, so assigning a new value to the Any leaves it dangling.
template <typename ValueType>
ValueType* any_cast(Any* operand) {
  return operand && operand->Type() == typeid(ValueType)
             ? &static_cast<Any::Holder<ValueType>*>(operand->_content.get())->_held
             : nullptr;
}

template <typename ValueType>
const ValueType* any_cast(const Any* operand) {
  // The const_cast only reuses the lookup above, which modifies nothing; the return type restores
  // const.
  return any_cast<ValueType>(const_cast<Any*>(operand));
}

template <typename ValueType>
ValueType any_cast(const Any& operand) {
  const ValueType* result = any_cast<ValueType>(&operand);
  if (!result) {
    // This call must not return, as the dereference below would otherwise use a null pointer. The
    // stored type is passed as source and the requested one as target.
    detail::ThrowBadAnyCastException("any_cast", operand.Type(), typeid(ValueType));
  }
  return *result;
}

template <typename ValueType>
ValueType any_cast(Any& operand) {
  ValueType* result = any_cast<ValueType>(&operand);
  if (!result) {
    detail::ThrowBadAnyCastException("any_cast", operand.Type(), typeid(ValueType));
  }
  return *result;
}

// Returns a reference into the operand instead of a copy, so the Any must outlive it; binding the
// result from a temporary Any leaves it dangling after the full expression.
template <typename ValueType>
const ValueType& ref_any_cast(const Any& operand) {
  const ValueType* result = any_cast<ValueType>(&operand);
  if (!result) {
    detail::ThrowBadAnyCastException("ref_any_cast", operand.Type(), typeid(ValueType));
  }
  return *result;
}

// Writing through the result changes the held value in place, without replacing the holder.
template <typename ValueType>
ValueType& ref_any_cast(Any& operand) {
  ValueType* result = any_cast<ValueType>(&operand);
  if (!result) {
    detail::ThrowBadAnyCastException("ref_any_cast", operand.Type(), typeid(ValueType));
  }
  return *result;
}

template <typename ValueType>
bool Any::operator==(const ValueType& val) const {
  if constexpr (std::is_same_v<ValueType, Any>) {
    // The cast argument selects the non-template overload, which wins the tie, so this does not
    // call itself.
    return operator==(static_cast<const Any&>(val));
  } else {
    const ValueType* held = any_cast<ValueType>(this);
    if constexpr (detail::is_equality_comparable<ValueType>::value) {
      // A null held means an empty Any or another type, and both compare unequal. An Any holding
      // int 5 equals 5 but not 5L.
      return held && *held == val;
    } else {
      return false;
    }
  }
}

}  // namespace cppmicroservices
