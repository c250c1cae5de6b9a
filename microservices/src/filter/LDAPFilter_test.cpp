/*
 * Checks filters from the outside, by parsing text and then comparing verdicts, error messages or
 * the printed form. Most tests are tables whose rows pair a filter with its expected outcome, and
 * two of them match against the shared property map built by Properties(). The rest pin down the
 * nesting limit, comparison by the property's own type, and printed text that parses back to the
 * same filter.
 */
#include "cppmicroservices/LDAPFilter.h"

#include <list>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace cppmicroservices {
namespace {

// One entry per kind of value that is compared differently: a list of strings, text, integers, a
// fraction, a boolean, a list of mixed types and text full of filter syntax. 5000000000 does not
// fit in 32 bits, so a comparison narrowed to int would show up.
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
    const char* filter;
    bool match;
  };
  // Attribute names ignore case while values do not, except under ~=, which also ignores white
  // space. In "(name=A*a*a)" the middle part takes the "a" that ends "Alpha" and the last one the
  // "a" that ends "Beta". "(name=Alpha*Alpha)" fails because the text has a single "Alpha", which
  // cannot serve as both start and end. A list such as `tags` matches when one of its elements
  // does.
  const std::vector<Case> cases{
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
  const AnyMap props = Properties();
  for (const Case& c : cases) {
    const LDAPFilter filter(c.filter);
    EXPECT_TRUE(filter) << c.filter;
    EXPECT_EQ(filter.Match(props), c.match) << c.filter;
  }
}

TEST(LDAPFilter, MatchCaseComparesAttributeNamesExactly) {
  // The key is stored as "Name", so Match finds it under "name" while MatchCase needs the exact
  // spelling.
  const AnyMap exact(any_map::ORDERED_MAP, {{"Name", std::string("x")}});
  EXPECT_TRUE(LDAPFilter("(name=x)").Match(exact));
  EXPECT_FALSE(LDAPFilter("(name=x)").MatchCase(exact));
  EXPECT_TRUE(LDAPFilter("(Name=x)").MatchCase(exact));
}

TEST(LDAPFilter, MalformedFiltersNameTheRest) {
  struct Case {
    const char* filter;
    const char* message;
  };
  // The text after the colon is what was still unread when parsing stopped. It is empty when the
  // input ran out, and also for the "!" with two operands, which is refused only after everything
  // has been read.
  const std::vector<Case> cases{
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
  for (const Case& c : cases) {
    try {
      const LDAPFilter filter(c.filter);
      // Reached only if the constructor did not throw. An exception of another type is not caught
      // below and fails the test as well.
      ADD_FAILURE() << "accepted: " << c.filter;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message) << c.filter;
    }
  }
}

// The leaf counts as one level, so Nested('!', 3) gives "(!(!(rank=5)))". `depth` must be at least
// 1, because `depth - 1` is unsigned and would wrap around at 0.
std::string Nested(char op, std::size_t depth, const std::string& leaf = "(rank=5)") {
  std::string text;
  for (std::size_t i = 1; i < depth; ++i) {
    text += '(';
    text += op;
  }
  text += leaf;
  return text + std::string(depth - 1, ')');
}

// Every walk over a filter recurses per level: too deep a filter is refused at parse time, so a
// hostile one cannot exhaust the stack, while one at the limit still parses, matches and prints.
TEST(LDAPFilter, NestingDepthIsBounded) {
  struct Case {
    const char* name;
    std::string filter;
    bool accepted;
    bool match;
  };
  // Never closed, yet the depth error is expected rather than the one for a missing end: the limit
  // has to act while the parentheses are being opened.
  std::string unclosed;
  for (int i = 0; i < 30000; ++i) {
    unclosed += "(|";
  }
  // 20001 alternatives side by side, of which only the last one holds for rank 5. This shows that
  // the limit counts levels and not nodes.
  std::string wide = "(|";
  for (int i = 0; i < 20000; ++i) {
    wide += "(rank=" + std::to_string(i + 6) + ")";
  }
  wide += "(rank=5))";
  // For '!' the verdict follows from parity: 256 levels are 255 negations around a true leaf,
  // hence false, and 255 levels are 254 negations, hence true. `match` is not looked at in the
  // refused rows.
  const std::vector<Case> cases{
      {"and at the limit", Nested('&', 256), true, true},
      {"not at the limit", Nested('!', 256), true, false},
      {"not one below", Nested('!', 255), true, true},
      {"and one past", Nested('&', 257), false, false},
      {"not one past", Nested('!', 257), false, false},
      {"spaced one past", " (& " + Nested('&', 256) + " ) ", false, false},
      {"hostile", Nested('&', 30000), false, false},
      {"unclosed and deep", unclosed, false, false},
      {"wide, not deep", wide, true, true},
  };
  const AnyMap props = Properties();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      const LDAPFilter filter(c.filter);
      EXPECT_TRUE(c.accepted);
      EXPECT_EQ(filter.Match(props), c.match);
      // The printed form must itself parse, so printing may not add a level to a filter that is
      // already at the limit.
      EXPECT_EQ(LDAPFilter(filter.ToString()).ToString(), filter.ToString());
    } catch (const std::invalid_argument& e) {
      EXPECT_FALSE(c.accepted) << e.what();
      std::string const what = e.what();
      EXPECT_EQ(what.rfind("Filter nested too deeply (more than 256 levels): ", 0), 0u) << what;
      // The quoted rest has to be cut short: even a filter one level too deep has over 250
      // characters left at that point, and the deepest ones have tens of thousands.
      EXPECT_LT(what.size(), 120u);
    }
  }
}

// Numbers are read from the filter once; the verdict must still depend on the property's type.
TEST(LDAPFilter, NumbersCompareInThePropertysType) {
  struct Case {
    const char* filter;
    Any value;
    bool match;
  };
  // Several rows would match wrongly if the number were converted to the property's type without a
  // range check: 70000 - 65536 is 4464 as a short, -1 becomes 0xFFFFFFFF as an unsigned int, and
  // 18446744073709551615 becomes -1 as a signed 64-bit number.
  const std::vector<Case> cases{
      {"(v=300)", Any(300), true},
      {"(v=300)", Any(static_cast<unsigned short>(300)), true},
      {"(v=70000)", Any(static_cast<short>(4464)), false},  // 70000 is no short
      {"(v=-1)", Any(static_cast<unsigned int>(0xFFFFFFFFu)), false},
      {"(v>=-1)", Any(0u), false},
      {"(v=18446744073709551615)", Any(18446744073709551615ULL), true},
      {"(v=18446744073709551615)", Any(-1LL), false},
      {"(v<=2.5)", Any(2.5), true},
      // An integer property reads the number the value starts with, as on the real framework.
      {"(v<=2.5)", Any(2), true},
      {"(v=2.5)", Any(2), true},
      {"(v=3abc)", Any(3), true},
      {"(v=abc)", Any(0), false},
      {"(v>=2)", Any(2.5f), true},
      {"(v=1e400)", Any(1.0), false},
      {"(v~=7)", Any(7L), true},
      // "true" in any case, but exactly: no white space, no order.
      {"(v=TRUE)", Any(true), true},
      {"(v= TRUE )", Any(true), false},
      {"(v>=true)", Any(true), false},
      {"(v=yes)", Any(true), false},
      {"(v=x)", Any('x'), true},
  };
  for (const Case& c : cases) {
    const AnyMap props{{"v", c.value}};
    EXPECT_EQ(LDAPFilter(c.filter).Match(props), c.match)
        << c.filter << " against a " << c.value.Type().name();
  }
}

TEST(LDAPFilter, NullFilterAndTextForm) {
  const LDAPFilter null;
  EXPECT_FALSE(null);
  EXPECT_FALSE(null.Match(Properties()));
  EXPECT_EQ(null.ToString(), "");
  // The white space between the parts disappears in the printed form, while the escaped star keeps
  // its backslash; without it "a" would be compared with a wildcard pattern.
  const LDAPFilter f(" (& (a=x\\*y) (b=*z*) (c=*) (d~=e)) ");
  EXPECT_EQ(f.ToString(), "(&(a=x\\*y)(b=*z*)(c=*)(d~=e))");
  EXPECT_TRUE(LDAPFilter(f.ToString()) == f);
}

// A byte 0xff of a value is a byte like any other: it is spelt back as itself, not as the '*'
// that an ordering comparison keeps in its place.
TEST(LDAPFilter, TextFormKeepsEveryByteOfAValue) {
  // The rows cover equality, an ordering with the raw byte, an ordering with a real '*', and a
  // substring pattern that has the byte next to a wildcard.
  for (const std::string text : {"(a=x\xff\xffy)", "(a>=x\xffy)", "(a>=x*)", "(a=x\xff*y)"}) {
    SCOPED_TRACE(text);
    const LDAPFilter filter(text);
    EXPECT_EQ(filter.ToString(), text);
    // The reparsed filter is held against the verdict of the first one rather than a fixed answer,
    // so a changed meaning is noticed even where the text looks right.
    const AnyMap holder{{"a", Any(std::string("x\xff\xffy"))}};
    EXPECT_EQ(LDAPFilter(filter.ToString()).Match(holder), filter.Match(holder));
  }
}

}  // namespace
}  // namespace cppmicroservices
