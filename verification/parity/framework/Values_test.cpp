// LDAPProp filter texts and BundleVersion parsing, as the real framework writes and reads them.
#include <sstream>
#include <stdexcept>
#include <string>

#include <cppmicroservices/Any.h>
#include <cppmicroservices/BundleVersion.h>
#include <cppmicroservices/LDAPProp.h>
#include <gtest/gtest.h>

namespace qz::parity {
namespace {

using cppmicroservices::Any;
using cppmicroservices::BundleVersion;
using cppmicroservices::LDAPProp;
using cppmicroservices::LDAPPropExpr;

TEST(LDAPProp, WritesTheFilterTextsOfTheRealFramework) {
  const LDAPPropExpr x = LDAPProp("a") == "x";
  const LDAPPropExpr y = LDAPProp("b") == "y";
  const LDAPPropExpr z = LDAPProp("c") == "z";
  LDAPPropExpr negated = x;
  // On an LDAPPropExpr, operator! changes the object itself, so this bare statement has an effect;
  // it works on a copy because x is used again in the table.
  !negated;
  LDAPPropExpr ored = x;
  ored |= y;
  // Starts null, so &= has no left operand to combine with and must yield y alone, without an
  // (&...) around it.
  LDAPPropExpr nullAnded;
  nullAnded &= y;
  const struct {
    const char* name;
    // A string, so each expression is rendered while the table is built and the loop compares
    // plain text.
    std::string text;
    const char* expected;
  } cases[] = {
      {"== text", x, "(a=x)"},
      {"== bool", LDAPProp("a") == true, "(a=true)"},
      {"== int", LDAPProp("a") == 5, "(a=5)"},
      {"== double", LDAPProp("a") == 2.5, "(a=2.5)"},
      {"== Any", LDAPProp("a") == Any(7), "(a=7)"},
      {"!=", LDAPProp("a") != 3, "(!(a=3))"},
      {">=", LDAPProp("a") >= "x", "(a>=x)"},
      {"<=", LDAPProp("a") <= 4, "(a<=4)"},
      {"Approx", LDAPProp("a").Approx("x"), "(a~=x)"},
      {"present", LDAPPropExpr(LDAPProp("a")), "(a=*)"},
      {"absent", !LDAPProp("a"), "(!(a=*))"},
      {"&& nests", x && y && z, "(&(&(a=x)(b=y))(c=z))"},
      {"|| nests", x || y || z, "(|(|(a=x)(b=y))(c=z))"},
      {"mixed", (x || y) && z, "(&(|(a=x)(b=y))(c=z))"},
      {"! in place", negated, "(!(a=x))"},
      {"|=", ored, "(|(a=x)(b=y))"},
      {"null &= y", nullAnded, "(b=y)"},
      {"null && x", LDAPPropExpr() && x, "(a=x)"},
      {"x || null", x || LDAPPropExpr(), "(a=x)"},
      {"not escaped", LDAPProp("a") == "x(y)*", "(a=x(y)*)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.text, c.expected) << c.name;
  }
  LDAPPropExpr null;
  EXPECT_TRUE(null.IsNull());
  EXPECT_EQ(std::string(!null), "");
}

TEST(BundleVersion, ParsesPrintsAndComparesAsTheRealFramework) {
  // Components left out or empty count as 0 ("1..2" gives 1.0.2), leading zeros are dropped, and
  // outer spaces and a trailing dot are accepted. 4294967296 is 2^32, one more than a 32-bit
  // unsigned component can hold, so it is refused.
  const struct {
    std::string text;
    const char* printed;  // nullptr: std::invalid_argument
  } cases[] = {
      {"1", "1.0.0"},          {"1.2", "1.2.0"},
      {"1.2.3", "1.2.3"},      {"1.2.3.q-_x", "1.2.3.q-_x"},
      {" 1.2.3 ", "1.2.3"},    {"1..2", "1.0.2"},
      {"1.2.3.", "1.2.3"},     {"01.002.3", "1.2.3"},
      {"1.2.3.q.r", nullptr},  {"a", nullptr},
      {"4294967296", nullptr}, {"1.2.3.q!", nullptr},
  };
  for (const auto& c : cases) {
    if (c.printed == nullptr) {
      EXPECT_THROW(BundleVersion{c.text}, std::invalid_argument) << c.text;
    } else {
      EXPECT_EQ(BundleVersion(c.text).ToString(), c.printed) << c.text;
    }
  }
  EXPECT_EQ(BundleVersion(1, 2, 3, "q").GetQualifier(), "q");
  // The constructor from separate components checks the qualifier too: the space in "x y" is
  // refused, as the "!" is in the parsed text above.
  EXPECT_THROW(BundleVersion(1, 2, 3, "x y"), std::invalid_argument);

  EXPECT_TRUE(BundleVersion(std::string()).IsUndefined());
  EXPECT_EQ(BundleVersion::ParseVersion("").ToString(), "0.0.0");
  EXPECT_EQ(BundleVersion::EmptyVersion().ToString(), "0.0.0");
  // Undefined is a state apart from 0.0.0: it can be printed and tested for equality, but asking
  // for a component or an ordering throws std::logic_error.
  const BundleVersion undefined = BundleVersion::UndefinedVersion();
  EXPECT_EQ(undefined.ToString(), "undefined");
  EXPECT_TRUE(undefined == BundleVersion::UndefinedVersion());
  EXPECT_THROW(undefined.GetMajor(), std::logic_error);
  EXPECT_THROW(undefined.Compare(BundleVersion::EmptyVersion()), std::logic_error);

  // Components compare as numbers: 3 is less than 10, although as text "3" would sort after "10".
  EXPECT_LT(BundleVersion(std::string("1.2.3")).Compare(BundleVersion(std::string("1.2.10"))), 0);
  EXPECT_GT(BundleVersion(std::string("1.2.3.b")).Compare(BundleVersion(std::string("1.2.3.a"))),
            0);
  // With equal numbers, a version without a qualifier sorts before one that has a qualifier.
  EXPECT_LT(BundleVersion(std::string("1.2.3")).Compare(BundleVersion(std::string("1.2.3.a"))), 0);
  // The major component decides first: 2.0.0 is greater than 1.9.0 despite the smaller minor.
  EXPECT_GT(BundleVersion(std::string("2")).Compare(BundleVersion(std::string("1.9"))), 0);
  EXPECT_TRUE(BundleVersion(std::string("1.2.3")) == BundleVersion(1, 2, 3));
  std::ostringstream out;
  out << BundleVersion(1, 0, 0) << "|" << undefined;
  EXPECT_EQ(out.str(), "1.0.0|undefined");
}

}  // namespace
}  // namespace qz::parity
