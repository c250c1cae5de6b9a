// LDAP filters as both frameworks read, match and print them. The table holds what the real
// CppMicroServices 3.8.12 answers; the embedded framework once differed on the numbers, booleans
// and wildcards outside of '='.
#include <stdexcept>
#include <string>

#include <cppmicroservices/AnyMap.h>
#include <cppmicroservices/LDAPFilter.h>
#include <gtest/gtest.h>

namespace qz::parity {
namespace {

using cppmicroservices::AnyMap;
using cppmicroservices::LDAPFilter;

TEST(Filters, MatchAndTextFormAsOnTheRealFramework) {
  AnyMap props(AnyMap::UNORDERED_MAP);
  props["count"] = 5;
  props["l"] = 5L;
  props["u"] = 7u;
  props["neg"] = -3;
  props["d"] = 2.5;
  props["flag"] = true;
  props["s"] = std::string("abc");
  const struct {
    const char* filter;
    bool match;
    const char* text;  // ToString()
  } cases[] = {
      // An integer is compared with the number the value starts with.
      {"(count=5)", true, "(count=5)"},
      {"(count=5.0)", true, "(count=5.0)"},
      {"(count=5.5)", true, "(count=5.5)"},
      {"(count=5abc)", true, "(count=5abc)"},
      {"(count= 5)", true, "(count= 5)"},
      {"(count=+5)", true, "(count=+5)"},
      {"(count=0x5)", false, "(count=0x5)"},
      {"(count=abc)", false, "(count=abc)"},
      {"(count=)", false, "(count=)"},
      {"(count=99999999999)", false, "(count=99999999999)"},
      {"(count<=5.9)", true, "(count<=5.9)"},
      {"(count>=5.9)", true, "(count>=5.9)"},
      {"(count~=5)", true, "(count~=5)"},
      {"(l=5.0)", true, "(l=5.0)"},
      {"(u=7.9)", true, "(u=7.9)"},
      {"(u=-1)", false, "(u=-1)"},
      {"(neg=-3.2)", true, "(neg=-3.2)"},
      // A floating point number likewise.
      {"(d=2.50)", true, "(d=2.50)"},
      {"(d=2.5x)", true, "(d=2.5x)"},
      {"(d=2)", false, "(d=2)"},
      {"(d>=2)", true, "(d>=2)"},
      // A bool: "true" or "false" in any case, exactly, with = or ~= only.
      {"(flag=true)", true, "(flag=true)"},
      {"(flag=TRUE)", true, "(flag=TRUE)"},
      {"(flag~=true)", true, "(flag~=true)"},
      {"(flag= true)", false, "(flag= true)"},
      {"(flag=true )", false, "(flag=true )"},
      {"(flag=yes)", false, "(flag=yes)"},
      {"(flag>=true)", false, "(flag>=true)"},
      {"(flag<=true)", false, "(flag<=true)"},
      // Text: = exact, ~= without case and white space.
      {"(s= abc)", false, "(s= abc)"},
      {"(s~= a b c )", true, "(s~= a b c )"},
      {"(s<=abd)", true, "(s<=abd)"},
      {"(s=*b*)", true, "(s=*b*)"},
      // Outside of = an unescaped '*' orders after everything and prints unescaped.
      {"(count>=*)", false, "(count>=*)"},
      {"(count=*)", true, "(count=*)"},
      {"(s>=*)", false, "(s>=*)"},
      {"(s<=*)", true, "(s<=*)"},
      {"(s>=a*)", false, "(s>=a*)"},
      {"(s~=*)", false, "(s~=*)"},
      {"(s>=\\*)", true, "(s>=\\*)"},
      {"(s<=\\*)", false, "(s<=\\*)"},
      // The text form: attribute trimmed, value as written, escapes where needed.
      {"( count = 5 )", true, "(count= 5 )"},
      {"(a=\\28)", false, "(a=28)"},
      {"(a=\\(x\\))", false, "(a=\\(x\\))"},
  };
  for (const auto& c : cases) {
    const LDAPFilter filter(c.filter);
    EXPECT_EQ(filter.Match(props), c.match) << c.filter;
    EXPECT_EQ(filter.ToString(), c.text) << c.filter;
  }
}

TEST(Filters, ACaseSensitiveMapWithKeysDifferingOnlyInCaseIsRefused) {
  for (auto type : {AnyMap::UNORDERED_MAP, AnyMap::ORDERED_MAP}) {
    AnyMap props(type);
    props["Name"] = std::string("a");
    props["name"] = std::string("b");
    // Whatever the filter asks for: no filter can say which of the two it means.
    for (const char* text : {"(name=a)", "(other=a)"}) {
      EXPECT_THROW(LDAPFilter(text).Match(props), std::runtime_error) << text;
      EXPECT_THROW(LDAPFilter(text).MatchCase(props), std::runtime_error) << text;
    }
  }
  AnyMap insensitive(AnyMap::UNORDERED_MAP_CASEINSENSITIVE_KEYS);
  insensitive["Name"] = std::string("a");
  EXPECT_TRUE(LDAPFilter("(name=a)").Match(insensitive));
  EXPECT_FALSE(LDAPFilter("(name=a)").MatchCase(insensitive));
}

}  // namespace
}  // namespace qz::parity
