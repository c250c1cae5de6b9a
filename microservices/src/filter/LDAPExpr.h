#pragma once
// Parsed form of an LDAP filter: a tree of and/or/not nodes over attribute comparisons.
// Parse throws std::invalid_argument "<reason>: <rest of the filter>", also for a filter nested
// deeper than kMaxDepth (every walk over the tree recurses once per level). Immutable once built.

#include <cstddef>
#include <string>
#include <vector>

#include "cppmicroservices/AnyMap.h"

namespace cppmicroservices::detail {

class LDAPExpr {
 public:
  enum class Op { And, Or, Not, Equal, LessEq, GreaterEq, Approx, Present, Substring };

  // Parentheses open at once, at most: deep enough for any filter a person writes, shallow
  // enough for the stack of any thread, also under the sanitizers.
  static constexpr std::size_t kMaxDepth = 256;

  // Stands in `value` for an unescaped '*' of a <=, >= or ~= comparison: it orders after every
  // byte of UTF-8 text. (A filter holding the byte itself, which is no UTF-8, reads it as '*'.)
  static constexpr char kWildcard = '\xff';

  static LDAPExpr Parse(const std::string& filter);

  // Throws std::runtime_error when a map that tells keys apart by case holds two keys that
  // differ only in case: no filter can say which of them it means.
  static void RefuseCaseVariants(const AnyMap& properties);

  // Attribute names are compared case-insensitively unless `matchCase`.
  bool Evaluate(const AnyMap& properties, bool matchCase) const;

  // The objectclass values of which a matching service must have one, when the filter
  // pins them down (e.g. "(&(objectclass=A)(x=1))" gives {A}); false when it does not.
  bool GetMatchedObjectClasses(std::vector<std::string>& classes) const;

  std::string ToString() const;

  Op op = Op::And;
  std::string attribute;
  std::string value;               // unescaped; for Substring the parts joined by '*'
  std::vector<std::string> parts;  // the texts between unescaped wildcards, escapes undone
  std::vector<LDAPExpr> children;

  // `value` read once as each kind of number, as a boolean and folded for ~=, so that matching
  // a service does not parse it again. Set by Parse.
  struct Typed {
    bool isSigned = false;
    bool isUnsigned = false;
    bool isFloat = false;
    signed char asBool = -1;  // 1 "true", 0 "false" (any case, white space ignored), else -1
    long long asSigned = 0;
    unsigned long long asUnsigned = 0;
    long double asFloat = 0;
    std::string folded;
  } typed;

 private:
  bool Compare(const Any& actual) const;
  bool CompareString(const std::string& actual) const;
  template <class T>
  bool CompareNumber(T actual) const;
};

}  // namespace cppmicroservices::detail
