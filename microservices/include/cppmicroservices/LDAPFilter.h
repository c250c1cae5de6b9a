#pragma once
// A filter over string-keyed properties in the framework's LDAP syntax, e.g.
// "(&(objectclass=ns::IFoo)(|(rank>=2)(name=a*)))".
//
// Operators & | ! = ~= <= >=, presence "(key=*)", substrings with *, \ escapes. Attribute
// names match case-insensitively (MatchCase: exactly); = on text is case-sensitive, ~= ignores
// case and white space; numbers and booleans compare by value; a list matches when any element
// does. As on the real framework: a numeric property is compared with the number its value
// starts with ("(count=5.0)" and "(count=5x)" match the int 5); a bool only with = or ~= and a
// value of exactly "true" or "false" in any case; outside of = an unescaped '*' orders after
// every character and ToString keeps it unescaped. Matching a map that tells keys apart by case
// and holds two that differ only in case throws std::runtime_error. A malformed filter throws
// std::invalid_argument "<reason>: <rest of the filter>".
// Filters nest at most 256 levels deep (each '(' opens one; "(&(a=b))" is two): a deeper one
// throws std::invalid_argument "Filter nested too deeply (more than 256 levels): <40 characters
// from the '(' too many>...", as every walk over a filter recurses once per level.
// A default constructed filter is null and matches nothing. Immutable, thread-safe.

#include <memory>
#include <ostream>
#include <string>

#include "cppmicroservices/AnyMap.h"
#include "cppmicroservices/FrameworkConfig.h"

namespace cppmicroservices {

class Bundle;
class ServiceReferenceBase;
class LDAPFilterData;

class US_Framework_EXPORT LDAPFilter {
 public:
  LDAPFilter();
  LDAPFilter(const std::string& filter);
  LDAPFilter(const LDAPFilter& other);
  ~LDAPFilter();
  LDAPFilter& operator=(const LDAPFilter& filter);

  explicit operator bool() const;

  bool Match(const ServiceReferenceBase& reference) const;
  bool Match(const Bundle& bundle) const;
  bool Match(const AnyMap& dictionary) const;
  bool MatchCase(const AnyMap& dictionary) const;

  // The normalised filter text; "" for a null filter.
  std::string ToString() const;
  bool operator==(const LDAPFilter& other) const;

 protected:
  std::shared_ptr<LDAPFilterData> d;
};

US_Framework_EXPORT std::ostream& operator<<(std::ostream& os, const LDAPFilter& filter);

}  // namespace cppmicroservices
