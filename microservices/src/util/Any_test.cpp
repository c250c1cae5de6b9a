/*
 * Tests Any and AnyMap through their public operations. The Any tests cover exact-type casts,
 * value comparison and the text and JSON forms; the AnyMap tests cover the key rule of each map
 * type, ASCII-only folding and dotted lookup. Several tests run tables of cases and attach the
 * case's name, key or path to a failure, so a new case is usually one more row.
 */
#include "cppmicroservices/Any.h"

#include <map>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "cppmicroservices/AnyMap.h"
#include "cppmicroservices/LDAPFilter.h"

namespace cppmicroservices {
namespace {

// Has neither operator== nor a stream operator, so it exercises the fallbacks for comparing and
// printing.
struct Opaque {};

TEST(Any, CastsCheckTheExactType) {
  Any a = 7;
  EXPECT_EQ(any_cast<int>(a), 7);
  // The pointer form reports a mismatch as null, where the value and reference forms throw. An int
  // isn't readable as long, even on platforms where both have the same width.
  EXPECT_EQ(any_cast<long>(&a), nullptr);
  EXPECT_THROW(any_cast<long>(a), BadAnyCastException);
  EXPECT_THROW(ref_any_cast<std::string>(a), BadAnyCastException);
  try {
    any_cast<std::string>(a);
    FAIL();
  } catch (const BadAnyCastException& e) {
    std::string const what = e.what();
    // The message must name the type actually held, so that a failed cast can be diagnosed.
    EXPECT_NE(what.find("int"), std::string::npos) << what;
  }
  // The reference form gives access to the stored value itself, so the assignment shows in the
  // next cast.
  ref_any_cast<int>(a) = 8;
  EXPECT_EQ(any_cast<int>(a), 8);
  Any empty;
  EXPECT_TRUE(empty.Empty());
  // An empty Any reports void as its type, which no stored value can have.
  EXPECT_EQ(empty.Type(), typeid(void));
  EXPECT_THROW(any_cast<int>(empty), BadAnyCastException);
}

TEST(Any, CopiesAreIndependentAndCompareByValue) {
  Any a = std::string("x");
  Any b = a;
  // Writes through the copy; the original keeping "x" proves that the two don't share storage.
  ref_any_cast<std::string>(b) = "y";
  EXPECT_EQ(any_cast<std::string>(a), "x");
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a == std::string("x"));
  EXPECT_TRUE(Any(1) == Any(1));
  EXPECT_FALSE(Any(1) == Any(1L)) << "different types never compare equal";
  EXPECT_TRUE(Any() == Any());
  EXPECT_FALSE(Any(Opaque{}) == Any(Opaque{})) << "no operator==: never equal";
  Any moved = std::move(b);
  EXPECT_EQ(any_cast<std::string>(moved), "y");
}

TEST(Any, TextForms) {
  AnyMap nested{{"k", 1}};
  struct Case {
    const char* name;
    Any value;
    std::string text;
    std::string json;
  };
  // The two forms differ in more than quotes: text prints true as 1 and puts ", " between map
  // entries, while JSON writes true and a bare comma. Strings inside a text list stay unquoted.
  const std::vector<Case> cases{
      {"int", Any(42), "42", "42"},
      {"long", Any(-3L), "-3", "-3"},
      {"double", Any(1.5), "1.5", "1.5"},
      {"bool", Any(true), "1", "true"},
      {"string", Any(std::string("a \"q\"")), "a \"q\"", "\"a \\\"q\\\"\""},
      {"list", Any(std::vector<Any>{Any(1), Any(std::string("x"))}), "[1,x]", "[1,\"x\"]"},
      {"empty list", Any(std::vector<Any>{}), "[]", "[]"},
      {"strings", Any(std::vector<std::string>{"a", "b"}), "[a,b]", "[\"a\",\"b\"]"},
      {"map", Any(nested), "{k : 1}", "{\"k\" : 1}"},
      {"std map", Any(std::map<std::string, int>{{"a", 1}, {"b", 2}}), "{a : 1, b : 2}",
       "{\"a\" : 1,\"b\" : 2}"},
      {"nested", Any(std::vector<Any>{Any(nested)}), "[{k : 1}]", "[{\"k\" : 1}]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.ToString(), c.text) << c.name;
    EXPECT_EQ(c.value.ToStringNoExcept(), c.text) << c.name;
    EXPECT_EQ(c.value.ToJSON(), c.json) << c.name;
  }
  // The three conversions treat emptiness differently: ToString throws, ToStringNoExcept gives an
  // empty string and ToJSON gives null.
  EXPECT_THROW(Any().ToString(), std::logic_error);
  EXPECT_EQ(Any().ToStringNoExcept(), "");
  EXPECT_EQ(Any().ToJSON(), "null");
  // A type that can't be streamed still yields text containing its type name; only that part is
  // checked, as the rest may vary.
  EXPECT_NE(Any(Opaque{}).ToString().find("Opaque"), std::string::npos);
  EXPECT_EQ(Any(nested).ToJSON(true), "{\n    \"k\" : 1\n}");
}

TEST(AnyMap, KeySemanticsFollowTheMapType) {
  AnyMap ci{{"Key", 1}};
  EXPECT_EQ(ci.GetType(), any_map::UNORDERED_MAP_CASEINSENSITIVE_KEYS);
  EXPECT_EQ(ci.count("KEY"), 1u);
  EXPECT_EQ(any_cast<int>(ci.at("key")), 1);
  // Finds the entry stored as "Key" and overwrites it, so the size stays 1.
  ci["kEy"] = 2;
  EXPECT_EQ(ci.size(), 1u);

  AnyMap ordered(any_map::ORDERED_MAP, {{"b", 2}, {"a", 1}, {"B", 3}});
  EXPECT_EQ(ordered.size(), 3u);
  std::vector<std::string> keys;
  for (const auto& entry : ordered) {
    keys.push_back(entry.first);
  }
  // Byte order puts 'B' (0x42) before 'a' (0x61) and 'b' (0x62); "B" and "b" are separate keys
  // here.
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "b"}));
  EXPECT_THROW(ordered.at("A"), std::out_of_range);
  EXPECT_EQ(ordered.find("A"), ordered.end());

  AnyMap unordered(std::unordered_map<std::string, Any>{{"x", 1}});
  EXPECT_EQ(unordered.GetType(), any_map::UNORDERED_MAP);
  EXPECT_EQ(unordered.count("X"), 0u);
  EXPECT_TRUE(unordered.insert({"y", 2}).second);
  // The key exists already, so emplace reports false and adds nothing. After "x" is erased only
  // "y" remains.
  EXPECT_FALSE(unordered.emplace("y", 3).second);
  EXPECT_EQ(unordered.erase("x"), 1u);
  EXPECT_EQ(unordered.size(), 1u);

  // Copies keep the key semantics.
  AnyMap copy = ci;
  EXPECT_EQ(copy.count("KEY"), 1u);
  EXPECT_TRUE(copy == ci);
  // Adding to the copy makes the sizes differ and leaves the source alone.
  copy["other"] = 1;
  EXPECT_FALSE(copy == ci);
}

// Only A-Z fold: the six characters between 'Z' and 'a' and bytes past ASCII are themselves,
// in the map, in its hash and order, and in filters.
TEST(AnyMap, CaseInsensitiveKeysFoldAsciiLettersOnly) {
  struct Case {
    const char* stored;
    const char* looked_up;
    bool same;
  };
  // The rows pair characters exactly 0x20 apart, which a fold that set or cleared that bit without
  // a range check would wrongly merge.
  const std::vector<Case> cases{
      {"service.RANKING", "Service.ranking", true},
      {"AZaz09", "azAZ09", true},
      {"a[b", "a{b", false},              // '[' is 'Z' + 1, '{' is 'z' + 1
      {"a@b", "a`b", false},              // '@' is 'A' - 1, '`' is 'a' - 1
      {"a\\b", "a|b", false},             // 0x5C and 0x7C
      {"k\xC9", "k\xE9", false},          // Latin-1 capital and small e acute
      {"k\xC3\x89", "k\xC3\xA9", false},  // the same in UTF-8
      {"key", "keys", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.looked_up);
    const AnyMap map{{c.stored, 1}};
    EXPECT_EQ(map.count(c.looked_up), c.same ? 1u : 0u);
    EXPECT_EQ(detail::any_map_ciequal()(c.stored, c.looked_up), c.same);
    // Only equal keys must share a hash; different keys may collide, so nothing is asserted for
    // them.
    if (c.same) {
      EXPECT_EQ(detail::any_map_cihash()(c.stored), detail::any_map_cihash()(c.looked_up));
    }
    const AnyMap both{{c.stored, 1}, {c.looked_up, 2}};
    // When the spellings fold together the second entry is a duplicate and is dropped, leaving
    // one.
    EXPECT_EQ(both.size(), c.same ? 1u : 2u);
    // The stored value is always 1, so the attribute name alone decides whether the filter
    // matches.
    EXPECT_EQ(LDAPFilter(std::string("(") + c.looked_up + "=1)").Match(map), c.same);
  }
}

TEST(AnyMap, AtCompoundKey) {
  // The list mixes a string and a map, so one path can end at an index and another can pass
  // through it.
  AnyMap inner{{"messageTypes", std::vector<Any>{Any(std::string("a")), Any(AnyMap{{"b", 5}})}}};
  AnyMap root{{"embeddedConnector", AnyMap{{"startTriggers", inner}}}, {"scalar", 3}};

  EXPECT_EQ(any_cast<int>(root.AtCompoundKey("scalar")), 3);
  EXPECT_EQ(root.AtCompoundKey("embeddedConnector.startTriggers.messageTypes").Type(),
            typeid(std::vector<Any>));
  EXPECT_EQ(
      any_cast<std::string>(root.AtCompoundKey("embeddedConnector.startTriggers.messageTypes.0")),
      "a");
  // Case is ignored in the outermost and the innermost map alike; the "1" between them picks the
  // list's second element, the map holding "b".
  EXPECT_EQ(any_cast<int>(root.AtCompoundKey("EMBEDDEDCONNECTOR.startTriggers.messageTypes.1.B")),
            5);

  struct Failure {
    const char* path;
    bool outOfRange;  // otherwise invalid_argument
  };
  // Absent keys and index 7 in a list of two are out of range. "x" isn't a number and 3 has no
  // children, so those paths are invalid arguments.
  const std::vector<Failure> failures{
      {"missing", true},
      {"embeddedConnector.missing", true},
      {"embeddedConnector.startTriggers.messageTypes.7", true},
      {"embeddedConnector.startTriggers.messageTypes.x", false},
      {"scalar.deeper", false},
  };
  for (const Failure& f : failures) {
    if (f.outOfRange) {
      EXPECT_THROW(root.AtCompoundKey(f.path), std::out_of_range) << f.path;
    } else {
      EXPECT_THROW(root.AtCompoundKey(f.path), std::invalid_argument) << f.path;
    }
    EXPECT_TRUE(root.AtCompoundKey(f.path, Any()).Empty()) << f.path;
    // A default of 9 shows that the caller's own value comes back, not just an empty Any.
    EXPECT_EQ(any_cast<int>(root.AtCompoundKey(f.path, Any(9))), 9) << f.path;
  }
  try {
    root.AtCompoundKey("scalar.deeper");
  } catch (const std::invalid_argument& e) {
    // The message names the segment that failed, not the whole path.
    EXPECT_STREQ(e.what(), "Unsupported Any type at 'deeper' for dotted get");
  }
  // The defaulted form returns a copy of what is there.
  EXPECT_EQ(any_cast<int>(root.AtCompoundKey("scalar", Any())), 3);
}

}  // namespace
}  // namespace cppmicroservices
