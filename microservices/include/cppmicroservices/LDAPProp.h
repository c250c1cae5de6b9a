#pragma once
// Builds LDAP filter texts in C++ expressions, e.g.
//   std::string(LDAPProp("name") == "a" && LDAPProp("count") >= 2) == "(&(name=a)(count>=2))".
//
// LDAPProp(p) == v gives "(p=v)", != "(!(p=v))", >= and <= "(p>=v)", "(p<=v)", Approx "(p~=v)";
// a bare LDAPProp is the presence test "(p=*)" and its negation "(!(p=*))". Values are written as
// they print (streamed, "true" for a bool, an Any through ToString) and are not escaped. && and
// || nest two expressions (a && b && c is "(&(&(a)(b))(c))", never flattened); a null (default
// made) expression on either side gives the other. ! on an expression negates it in place and
// returns it; a null one stays null. Plain values; not thread-safe while being changed.

#include <sstream>
#include <string>

#include "cppmicroservices/Any.h"
#include "cppmicroservices/FrameworkConfig.h"

namespace cppmicroservices {

class US_Framework_EXPORT LDAPPropExpr {
 public:
  LDAPPropExpr();
  explicit LDAPPropExpr(std::string expr);

  LDAPPropExpr& operator!();
  operator std::string() const;
  bool IsNull() const;

  LDAPPropExpr& operator|=(const LDAPPropExpr& right);
  LDAPPropExpr& operator&=(const LDAPPropExpr& right);

 private:
  std::string m_ldapExpr;
};

class US_Framework_EXPORT LDAPProp {
 public:
  LDAPProp(std::string property);

  LDAPPropExpr operator==(const std::string& s) const;
  LDAPPropExpr operator==(const cppmicroservices::Any& s) const;
  LDAPPropExpr operator==(bool b) const;
  template <class T>
  LDAPPropExpr operator==(const T& s) const {
    std::stringstream ss;
    ss << s;
    return LDAPPropExpr("(" + m_property + "=" + ss.str() + ")");
  }

  operator LDAPPropExpr() const;
  LDAPPropExpr operator!() const;

  LDAPPropExpr operator!=(const std::string& s) const;
  LDAPPropExpr operator!=(const cppmicroservices::Any& s) const;
  template <class T>
  LDAPPropExpr operator!=(const T& s) const {
    std::stringstream ss;
    ss << s;
    return operator!=(ss.str());
  }

  LDAPPropExpr operator>=(const std::string& s) const;
  LDAPPropExpr operator>=(const cppmicroservices::Any& s) const;
  template <class T>
  LDAPPropExpr operator>=(const T& s) const {
    std::stringstream ss;
    ss << s;
    return operator>=(ss.str());
  }

  LDAPPropExpr operator<=(const std::string& s) const;
  LDAPPropExpr operator<=(const cppmicroservices::Any& s) const;
  template <class T>
  LDAPPropExpr operator<=(const T& s) const {
    std::stringstream ss;
    ss << s;
    return operator<=(ss.str());
  }

  LDAPPropExpr Approx(const std::string& s) const;
  LDAPPropExpr Approx(const cppmicroservices::Any& s) const;
  template <class T>
  LDAPPropExpr Approx(const T& s) const {
    std::stringstream ss;
    ss << s;
    return Approx(ss.str());
  }

 private:
  LDAPProp& operator=(const LDAPProp&) = delete;

  std::string m_property;
};

}  // namespace cppmicroservices

US_Framework_EXPORT cppmicroservices::LDAPPropExpr operator&&(
    const cppmicroservices::LDAPPropExpr& left, const cppmicroservices::LDAPPropExpr& right);
US_Framework_EXPORT cppmicroservices::LDAPPropExpr operator||(
    const cppmicroservices::LDAPPropExpr& left, const cppmicroservices::LDAPPropExpr& right);
