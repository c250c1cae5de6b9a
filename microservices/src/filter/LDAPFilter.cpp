/*
 * Holds a parsed filter behind a handle and answers whether a service, a bundle's headers or a
 * plain map satisfies it. Construction from text parses once and keeps both the tree and its
 * printed form; each match then walks that same tree. A default-constructed handle has no data: it
 * converts to false, matches nothing and prints as an empty string.
 */
#include "cppmicroservices/LDAPFilter.h"

#include "LDAPExpr.h"
#include "bundle/BundlePrivate.h"
#include "cppmicroservices/Bundle.h"
#include "cppmicroservices/ServiceReferenceBase.h"
#include "registry/ServiceRegistrationBasePrivate.h"
#include "util/HandleAccess.h"

namespace cppmicroservices {

class LDAPFilterData {
 public:
  explicit LDAPFilterData(const std::string& filter)
      : expr(detail::LDAPExpr::Parse(filter)), text(expr.ToString()) {}
  // Must stay declared before `text`: members are initialised in declaration order, and the text
  // is printed from the finished tree.
  detail::LDAPExpr const expr;
  std::string const text;
};

LDAPFilter::LDAPFilter() = default;
LDAPFilter::LDAPFilter(const std::string& filter) : d(std::make_shared<LDAPFilterData>(filter)) {}
LDAPFilter::LDAPFilter(const LDAPFilter& other) = default;
LDAPFilter::~LDAPFilter() = default;
LDAPFilter& LDAPFilter::operator=(const LDAPFilter& filter) = default;

LDAPFilter::operator bool() const {
  return static_cast<bool>(d);
}

bool LDAPFilter::Match(const ServiceReferenceBase& reference) const {
  const auto& reg = detail::HandleAccess::Private(reference);
  return d && reg && d->expr.Evaluate(*reg->Properties(), false);
}

bool LDAPFilter::Match(const Bundle& bundle) const {
  const auto& b = detail::HandleAccess::Private(bundle);
  return d && b && d->expr.Evaluate(b->headers, false);
}

bool LDAPFilter::Match(const AnyMap& dictionary) const {
  if (!d) {
    return false;
  }
  detail::LDAPExpr::RefuseCaseVariants(dictionary);
  return d->expr.Evaluate(dictionary, false);
}

bool LDAPFilter::MatchCase(const AnyMap& dictionary) const {
  if (!d) {
    return false;
  }
  detail::LDAPExpr::RefuseCaseVariants(dictionary);
  return d->expr.Evaluate(dictionary, true);
}

std::string LDAPFilter::ToString() const {
  return d ? d->text : std::string();
}

bool LDAPFilter::operator==(const LDAPFilter& other) const {
  // Equality is textual: white space around the parentheses does not count, but "(&(a=1)(b=2))"
  // and "(&(b=2)(a=1))" differ.
  return ToString() == other.ToString();
}

std::ostream& operator<<(std::ostream& os, const LDAPFilter& filter) {
  return os << filter.ToString();
}

}  // namespace cppmicroservices
