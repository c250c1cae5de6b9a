#pragma once
// Parsed form of an LDAP filter: a tree of and/or/not nodes over attribute comparisons.
// Parse throws std::invalid_argument "<reason>: <rest of the filter>". Immutable once built.

#include "cppmicroservices/AnyMap.h"

#include <string>
#include <vector>

namespace cppmicroservices::detail {

class LDAPExpr {
 public:
  enum class Op { And, Or, Not, Equal, LessEq, GreaterEq, Approx, Present, Substring };

  static LDAPExpr Parse(std::string const& filter);

  // Attribute names are compared case-insensitively unless `matchCase`.
  bool Evaluate(AnyMap const& properties, bool matchCase) const;

  // The objectclass values of which a matching service must have one, when the filter
  // pins them down (e.g. "(&(objectclass=A)(x=1))" gives {A}); false when it does not.
  bool GetMatchedObjectClasses(std::vector<std::string>& classes) const;

  std::string ToString() const;

  Op op = Op::And;
  std::string attribute;
  std::string value;               // unescaped; for Substring the parts joined by '*'
  std::vector<std::string> parts;  // Substring: the texts between wildcards
  std::vector<LDAPExpr> children;

 private:
  bool Compare(Any const& actual) const;
  bool CompareString(std::string const& actual) const;
};

}  // namespace cppmicroservices::detail
