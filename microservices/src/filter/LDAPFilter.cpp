#include "cppmicroservices/LDAPFilter.h"

#include "LDAPExpr.h"
#include "bundle/BundlePrivate.h"
#include "registry/ServiceRegistrationBasePrivate.h"
#include "util/HandleAccess.h"

#include "cppmicroservices/Bundle.h"
#include "cppmicroservices/ServiceReferenceBase.h"

namespace cppmicroservices {

class LDAPFilterData {
 public:
  explicit LDAPFilterData(std::string const& filter)
      : expr(detail::LDAPExpr::Parse(filter)), text(expr.ToString()) {}
  detail::LDAPExpr const expr;
  std::string const text;
};

LDAPFilter::LDAPFilter() = default;
LDAPFilter::LDAPFilter(std::string const& filter) : d(std::make_shared<LDAPFilterData>(filter)) {}
LDAPFilter::LDAPFilter(LDAPFilter const& other) = default;
LDAPFilter::~LDAPFilter() = default;
LDAPFilter& LDAPFilter::operator=(LDAPFilter const& filter) = default;

LDAPFilter::operator bool() const {
  return static_cast<bool>(d);
}

bool LDAPFilter::Match(ServiceReferenceBase const& reference) const {
  auto const& reg = detail::HandleAccess::Private(reference);
  return d && reg && d->expr.Evaluate(*reg->Properties(), false);
}

bool LDAPFilter::Match(Bundle const& bundle) const {
  auto const& b = detail::HandleAccess::Private(bundle);
  return d && b && d->expr.Evaluate(b->headers, false);
}

bool LDAPFilter::Match(AnyMap const& dictionary) const {
  return d && d->expr.Evaluate(dictionary, false);
}

bool LDAPFilter::MatchCase(AnyMap const& dictionary) const {
  return d && d->expr.Evaluate(dictionary, true);
}

std::string LDAPFilter::ToString() const {
  return d ? d->text : std::string();
}

bool LDAPFilter::operator==(LDAPFilter const& other) const {
  return ToString() == other.ToString();
}

std::ostream& operator<<(std::ostream& os, LDAPFilter const& filter) {
  return os << filter.ToString();
}

}  // namespace cppmicroservices
