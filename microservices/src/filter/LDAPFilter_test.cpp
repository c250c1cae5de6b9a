#include "cppmicroservices/LDAPFilter.h"

#include <gtest/gtest.h>

#include <list>
#include <stdexcept>
#include <string>
#include <vector>

namespace cppmicroservices {
namespace {

AnyMap Properties() {
  return AnyMap{{"objectclass", std::vector<std::string>{"ns::IFoo", "ns::IBar"}},
                {"name", std::string("Alpha Beta")},
                {"rank", 5},
                {"big", 5000000000LL},
                {"ratio", 0.5},
                {"flag", true},
                {"tags", std::vector<Any>{Any(std::string("red")), Any(3)}},
                {"special", std::string("a(b)*c\\d")}};
}

TEST(LDAPFilter, MatchTable) {
  struct Case {
    char const* filter;
    bool match;
  };
  std::vector<Case> const cases{
      {"(objectclass=ns::IFoo)", true},
      {"(OBJECTCLASS=ns::IBar)", true},
      {"(objectclass=ns::IBaz)", false},
      {"(objectclass=ns::ifoo)", false},
      {"(name=Alpha Beta)", true},
      {"(name=alpha beta)", false},
      {"(name~=alphabeta)", true},
      {"(name~= ALPHA  beta )", true},
      {"(name=Al*)", true},
      {"(name=*Beta)", true},
      {"(name=A*a*a)", true},
      {"(name=*ph*Be*)", true},
      {"(name=*x*)", false},
      {"(name=Alpha*Alpha)", false},
      {"(name=*)", true},
      {"(missing=*)", false},
      {"(name<=B)", true},
      {"(name>=B)", false},
      {"(rank=5)", true},
      {"(rank= 5 )", true},
      {"(rank>=5)", true},
      {"(rank<=4)", false},
      {"(rank=five)", false},
      {"(big>=4000000000)", true},
      {"(ratio<=0.75)", true},
      {"(ratio>=1)", false},
      {"(flag=true)", true},
      {"(flag=TRUE)", true},
      {"(flag=false)", false},
      {"(tags=red)", true},
      {"(tags=3)", true},
      {"(tags=blue)", false},
      {"(special=a\\(b\\)\\*c\\\\d)", true},
      {"(special=a\\(b*)", true},
      {"(&(objectclass=ns::IFoo)(rank>=2))", true},
      {"(&(objectclass=ns::IFoo)(rank>=9))", false},
      {"(|(rank>=9)(name=Alpha*))", true},
      {"(|(rank>=9)(name=x))", false},
      {"(!(rank=5))", false},
      {"(!(rank=6))", true},
      {"  ( & (rank=5) (flag=true) ) ", true},
  };
  AnyMap const props = Properties();
  for (Case const& c : cases) {
    LDAPFilter const filter(c.filter);
    EXPECT_TRUE(filter) << c.filter;
    EXPECT_EQ(filter.Match(props), c.match) << c.filter;
  }
}

TEST(LDAPFilter, MatchCaseComparesAttributeNamesExactly) {
  AnyMap const exact(any_map::ORDERED_MAP, {{"Name", std::string("x")}});
  EXPECT_TRUE(LDAPFilter("(name=x)").Match(exact));
  EXPECT_FALSE(LDAPFilter("(name=x)").MatchCase(exact));
  EXPECT_TRUE(LDAPFilter("(Name=x)").MatchCase(exact));
}

TEST(LDAPFilter, MalformedFiltersNameTheRest) {
  struct Case {
    char const* filter;
    char const* message;
  };
  std::vector<Case> const cases{
      {"", "Null query: "},
      {"(objectclass=foo", "Unexpected end of query: "},
      {"objectclass=foo", "Malformed query: objectclass=foo"},
      {"(objectclass<foo)", "Undefined operator: <foo)"},
      {"(=foo)", "Malformed query: =foo)"},
      {"(a=b))", "Trailing garbage ')': )"},
      {"(&)", "Malformed query: )"},
      {"(!(a=b)(c=d))", "Malformed query: "},
      {"(a=b\\", "Unexpected end of query: "},
      {"(&(a=b)", "Unexpected end of query: "},
  };
  for (Case const& c : cases) {
    try {
      LDAPFilter const filter(c.filter);
      ADD_FAILURE() << "accepted: " << c.filter;
    } catch (std::invalid_argument const& e) {
      EXPECT_STREQ(e.what(), c.message) << c.filter;
    }
  }
}

TEST(LDAPFilter, NullFilterAndTextForm) {
  LDAPFilter const null;
  EXPECT_FALSE(null);
  EXPECT_FALSE(null.Match(Properties()));
  EXPECT_EQ(null.ToString(), "");
  LDAPFilter const f(" (& (a=x\\*y) (b=*z*) (c=*) (d~=e)) ");
  EXPECT_EQ(f.ToString(), "(&(a=x\\*y)(b=*z*)(c=*)(d~=e))");
  EXPECT_TRUE(LDAPFilter(f.ToString()) == f);
}

}  // namespace
}  // namespace cppmicroservices
