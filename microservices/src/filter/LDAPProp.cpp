/*
 * Composes filter text from C++ operators: a property compared with a value gives a parenthesised
 * comparison, and the logical operators wrap such pieces further. Nothing is parsed here, so a
 * malformed piece shows only when a filter is built from the result. Values are inserted as given,
 * which lets a '*' in one act as a wildcard. An empty string stands for the null expression.
 */
#include "cppmicroservices/LDAPProp.h"

#include <utility>

namespace cppmicroservices {

namespace {
// "(<op><left><right>)", or the side that is not null.
std::string Join(char op, const std::string& left, const std::string& right) {
  // A null side drops out, so a loop can start from a default-constructed expression and keep
  // adding to it. Each real join adds a level: "(a=1)", "(b=2)" and "(c=3)" become
  // "(&(&(a=1)(b=2))(c=3))", which counts towards the parser's nesting limit.
  if (left.empty()) {
    return right;
  }
  if (right.empty()) {
    return left;
  }
  return std::string("(") + op + left + right + ")";
}
}  // namespace

LDAPPropExpr::LDAPPropExpr() = default;
LDAPPropExpr::LDAPPropExpr(std::string expr) : m_ldapExpr(std::move(expr)) {}

// Negates in place and returns the same object, so the operand itself changes. A null expression
// stays null, as "(!)" would not parse.
LDAPPropExpr& LDAPPropExpr::operator!() {
  if (!m_ldapExpr.empty()) {
    m_ldapExpr = "(!" + m_ldapExpr + ")";
  }
  return *this;
}

LDAPPropExpr::operator std::string() const {
  return m_ldapExpr;
}

bool LDAPPropExpr::IsNull() const {
  return m_ldapExpr.empty();
}

LDAPPropExpr& LDAPPropExpr::operator|=(const LDAPPropExpr& right) {
  m_ldapExpr = Join('|', m_ldapExpr, right.m_ldapExpr);
  return *this;
}

LDAPPropExpr& LDAPPropExpr::operator&=(const LDAPPropExpr& right) {
  m_ldapExpr = Join('&', m_ldapExpr, right.m_ldapExpr);
  return *this;
}

LDAPProp::LDAPProp(std::string property) : m_property(std::move(property)) {}

LDAPPropExpr LDAPProp::operator==(const std::string& s) const {
  return LDAPPropExpr("(" + m_property + "=" + s + ")");
}

LDAPPropExpr LDAPProp::operator==(const Any& s) const {
  return operator==(s.ToString());
}

LDAPPropExpr LDAPProp::operator==(bool b) const {
  return operator==(std::string(b ? "true" : "false"));
}

// A property used on its own as an expression tests for presence.
LDAPProp::operator LDAPPropExpr() const {
  return LDAPPropExpr("(" + m_property + "=*)");
}

LDAPPropExpr LDAPProp::operator!() const {
  return LDAPPropExpr("(!(" + m_property + "=*))");
}

LDAPPropExpr LDAPProp::operator!=(const std::string& s) const {
  return LDAPPropExpr("(!(" + m_property + "=" + s + "))");
}

LDAPPropExpr LDAPProp::operator!=(const Any& s) const {
  return operator!=(s.ToString());
}

LDAPPropExpr LDAPProp::operator>=(const std::string& s) const {
  return LDAPPropExpr("(" + m_property + ">=" + s + ")");
}

LDAPPropExpr LDAPProp::operator>=(const Any& s) const {
  return operator>=(s.ToString());
}

LDAPPropExpr LDAPProp::operator<=(const std::string& s) const {
  return LDAPPropExpr("(" + m_property + "<=" + s + ")");
}

LDAPPropExpr LDAPProp::operator<=(const Any& s) const {
  return operator<=(s.ToString());
}

LDAPPropExpr LDAPProp::Approx(const std::string& s) const {
  return LDAPPropExpr("(" + m_property + "~=" + s + ")");
}

LDAPPropExpr LDAPProp::Approx(const Any& s) const {
  return Approx(s.ToString());
}

}  // namespace cppmicroservices

cppmicroservices::LDAPPropExpr operator&&(const cppmicroservices::LDAPPropExpr& left,
                                          const cppmicroservices::LDAPPropExpr& right) {
  // Works on a copy, so unlike `&=` it leaves both operands unchanged.
  cppmicroservices::LDAPPropExpr result = left;
  return result &= right;
}

cppmicroservices::LDAPPropExpr operator||(const cppmicroservices::LDAPPropExpr& left,
                                          const cppmicroservices::LDAPPropExpr& right) {
  cppmicroservices::LDAPPropExpr result = left;
  return result |= right;
}
