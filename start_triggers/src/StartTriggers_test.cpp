// The start-trigger rules on property values built as the frameworks build them from a manifest.
#include "connector/start_triggers/StartTriggers.h"

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <cppmicroservices/AnyMap.h>
#include <gtest/gtest.h>

#include "qz/testing/StartTriggers.h"

namespace connector::start_triggers {
namespace {

using cppmicroservices::Any;
using cppmicroservices::AnyMap;
using List = std::vector<Any>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

using qz::testing::orderedMap;

// The observer's calls, one line each, so that a case states them in order.
class Transcript final : public Observer {
 public:
  void declared(const Declared& d) override {
    static const char* const forms[] = {"text", "entry", "value"};
    lines.push_back(std::to_string(d.element) + " " + forms[static_cast<int>(d.form)] + " \"" +
                    d.messageType + "\" as " + d.registeredName + (d.repeated ? " again" : ""));
  }
  void faulted(const Fault& f) override {
    static const char* const kinds[] = {"no list", "not a list", "not a text or map", "empty map",
                                        "type name not a text"};
    std::string line = std::to_string(f.element) + " fault: " + kinds[static_cast<int>(f.kind)];
    if (f.key != nullptr) {
      line += " \"" + *f.key + "\"";
    }
    if (f.value != nullptr) {
      line += " (" + f.value->ToStringNoExcept() + ")";
    }
    lines.push_back(line);
  }
  std::vector<std::string> lines;
};

struct Case {
  const char* name;
  Any qz;
  Pairs written;                        // messageTypesOf
  Pairs registered;                     // readDeclarations
  std::vector<std::string> transcript;  // what the observer is told
};
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

Pairs pairsOf(const std::vector<Declaration>& declarations) {
  Pairs pairs;
  for (const Declaration& d : declarations) {
    pairs.emplace_back(d.registeredName, d.typeName);
  }
  return pairs;
}

std::vector<Case> cases() {
  const std::string v1 = std::string(kDefaultPrefix);
  return {
      {"NoProperty", Any(), {}, {}, {"0 fault: no list"}},
      {"QzNotAMap", Any(std::string("embeddedConnector")), {}, {}, {"0 fault: no list"}},
      {"PathMissing",
       orderedMap({{"embeddedConnector", orderedMap({{"serviceName", std::string("x")}})}}),
       {},
       {},
       {"0 fault: no list"}},
      {"StartTriggersNotAMap",
       orderedMap({{"embeddedConnector", orderedMap({{"startTriggers", List{}}})}}),
       {},
       {},
       {"0 fault: no list"}},
      {"TextInsteadOfList",
       orderedMap({{"embeddedConnector",
                    orderedMap({{"startTriggers",
                                 orderedMap({{"messageTypes", std::string("Greeting")}})}})}}),
       {},
       {},
       {"0 fault: not a list (Greeting)"}},
      {"EmptyList", qz::testing::startTriggerList({}), {}, {}, {}},
      {"TextsWithAndWithoutSlash",
       qz::testing::startTriggerList({std::string("A"), std::string("b/B"), std::string("C/")}),
       {{"A", ""}, {"b/B", ""}, {"C/", ""}},
       {{v1 + "A", ""}, {"b/B", ""}, {"C/", ""}},
       {"0 text \"A\" as " + v1 + "A", "1 text \"b/B\" as b/B", "2 text \"C/\" as C/"}},
      {"TextThenMap",
       qz::testing::startTriggerList(
           {std::string("A"), orderedMap({{"B", std::string("T")}, {"D", std::string("U")}})}),
       {{"A", ""}, {"B", "T"}, {"D", "U"}},
       {{v1 + "A", ""}, {v1 + "B", "T"}, {v1 + "D", "U"}},
       {"0 text \"A\" as " + v1 + "A", "1 entry \"B\" as " + v1 + "B",
        "1 entry \"D\" as " + v1 + "D"}},
      {"EmptyMap", qz::testing::startTriggerList({orderedMap({})}), {}, {}, {"0 fault: empty map"}},
      {"NumberAndFlag",
       qz::testing::startTriggerList({Any(42), Any(true)}),
       // Both frameworks stream a flag as a number.
       {{"42", ""}, {"1", ""}},
       {{v1 + "42", ""}, {v1 + "1", ""}},
       {"0 fault: not a text or map (42)", "0 value \"42\" as " + v1 + "42",
        "1 fault: not a text or map (1)", "1 value \"1\" as " + v1 + "1"}},
      {"TypeNameNotText",
       qz::testing::startTriggerList({orderedMap({{"B", Any(7)}})}),
       {{"B", "7"}},
       {{v1 + "B", "7"}},
       {"0 fault: type name not a text \"B\" (7)", "0 entry \"B\" as " + v1 + "B"}},
      {"EmptyTextIsTheBarePrefix",
       qz::testing::startTriggerList({std::string()}),
       {{"", ""}},
       {{v1, ""}},
       {"0 text \"\" as " + v1}},
      // Repeats count by registered name: "A" and "connector/v1/A" are one name.
      {"RepeatsKeepTheFirstPlaceAndTheFirstTypeName",
       qz::testing::startTriggerList({std::string("A"), orderedMap({{v1 + "A", std::string("T")}}),
                                      orderedMap({{"A", std::string("U")}}), std::string("B")}),
       {{"A", ""}, {v1 + "A", "T"}, {"A", "U"}, {"B", ""}},
       {{v1 + "A", "T"}, {v1 + "B", ""}},
       {"0 text \"A\" as " + v1 + "A", "1 entry \"" + v1 + "A\" as " + v1 + "A again",
        "2 entry \"A\" as " + v1 + "A again", "3 text \"B\" as " + v1 + "B"}},
  };
}

class StartTriggerRules : public ::testing::TestWithParam<Case> {};

TEST_P(StartTriggerRules, ReadsTheProperty) {
  const Case& c = GetParam();
  EXPECT_EQ(messageTypesOf(c.qz), c.written);
  EXPECT_EQ(pairsOf(readDeclarations(c.qz)), c.registered);
  Transcript transcript;
  EXPECT_EQ(pairsOf(readDeclarations(c.qz, &transcript)), c.registered);
  EXPECT_EQ(transcript.lines, c.transcript);
}

INSTANTIATE_TEST_SUITE_P(Shapes, StartTriggerRules, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& shape) {
                           return std::string(shape.param.name);
                         });

// Past a few names the repeats are found through an index: the same rule must hold there,
// including for names short enough to live inside their text.
TEST(StartTriggerRules, ManyNamesRepeatedAsFew) {
  List list;
  Pairs expected;
  for (int i = 0; i < 40; ++i) {
    list.emplace_back(std::to_string(i));
    expected.push_back({registeredNameOf(std::to_string(i)), i % 3 == 0 ? "T" : ""});
  }
  for (int i = 39; i >= 0; --i) {
    list.emplace_back(orderedMap({{std::string(kDefaultPrefix) + std::to_string(i),
                                   std::string(i % 3 == 0 ? "T" : "late")}}));
    if (i % 3 != 0) {
      expected[static_cast<std::size_t>(i)].second = "late";
    }
  }
  Transcript transcript;
  EXPECT_EQ(pairsOf(readDeclarations(qz::testing::startTriggerList(list), &transcript)), expected);
  ASSERT_EQ(transcript.lines.size(), 80u);
  for (std::size_t i = 40; i < 80; ++i) {
    EXPECT_NE(transcript.lines[i].find(" again"), std::string::npos) << transcript.lines[i];
  }
}

// A nested list has a text form of its own; whatever it is, it is one declaration, not several.
TEST(StartTriggerRules, NestedListIsOneDeclaration) {
  // Spelled out: `List{List{...}}` is a copy of the inner list for clang and a one-element list
  // for g++, and only the latter nests.
  List outer;
  outer.emplace_back(List{std::string("A"), std::string("B")});
  const Pairs written = messageTypesOf(qz::testing::startTriggerList(outer));
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].second, "");
  EXPECT_EQ(readDeclarations(qz::testing::startTriggerList(outer)).size(), 1u);
}

TEST(StartTriggerRules, TriggersAnyShapeCountAsDeclared) {
  EXPECT_FALSE(declaresStartTriggers(Any()));
  EXPECT_FALSE(declaresStartTriggers(orderedMap({{"embeddedConnector", orderedMap({})}})));
  EXPECT_TRUE(declaresStartTriggers(
      orderedMap({{"embeddedConnector", orderedMap({{"startTriggers", std::string("x")}})}})));
  EXPECT_TRUE(declaresStartTriggers(qz::testing::startTriggerList({})));
}

}  // namespace
}  // namespace connector::start_triggers
