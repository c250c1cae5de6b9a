// The checker's own readings on their own: where JSON text goes wrong, and which names are near
// misses of the names meant.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "JsonPosition.h"
#include "NearMiss.h"

namespace connector::host::check {
namespace {

TEST(JsonPosition, NamesTheFirstByteThatIsNotJson) {
  const struct {
    const char* text;
    std::optional<std::size_t> line;
    std::size_t column;
  } cases[] = {
      {R"({"a": [1, 2.5e-3, -0, true, false, null, "x\"\u00e9"]})", std::nullopt, 0},
      {" [ ] \n", std::nullopt, 0},
      {"{\n  \"scr\": { \"components\": [ }\n}", 2, 28},
      {"{\"a\": 1,}", 1, 9},            // a trailing comma
      {"{\"a\" 1}", 1, 6},              // no colon
      {"[1 2]", 1, 4},                  // no comma
      {"{\"a\": 01}", 1, 8},            // a leading zero ends the number
      {"{\"a\": 1.}", 1, 9},            // no fraction digits
      {"{\"a\": tru}", 1, 7},           // a broken literal
      {"{\"a\": \"\x01\"}", 1, 8},      // a control character in a text
      {"{\"a\": \"\\q\"}", 1, 9},       // an unknown escape
      {"{\"a\": \"\\u12G4\"}", 1, 12},  // a broken \u escape
      {"{\"é\": [}", 1, 8},             // columns count characters, not bytes
      {"{\"a\": 1", 1, 8},              // stops short: the end
      {"", 1, 1},
      {"{} {}", 1, 4},  // one value only
      {"// no comments\n{}", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<TextPosition> position = firstJsonError(c.text);
    ASSERT_EQ(position.has_value(), c.line.has_value());
    if (position) {
      EXPECT_EQ(position->line, *c.line);
      EXPECT_EQ(position->column, c.column);
    }
  }
  // Depth costs no stack.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_FALSE(firstJsonError(deep).has_value());
  EXPECT_EQ(firstJsonError(deep + "]")->column, 200001u);
}

TEST(NearMiss, NamesTheConnectorInterfaceMeant) {
  const struct {
    const char* written;
    const char* meant;
  } cases[] = {
      {"connector::JsonSerializer", "connector::json::JsonSerializer"},
      {"connector::DeferredService", "connector::common::DeferredService"},
      {"connector::common::DeferedService", "connector::common::DeferredService"},
      {"connector::json::jsonserializer", "connector::json::JsonSerializer"},
      {"connector::json::JsonSerializer", ""},  // right as written
      {"connector::common::DeferredService", ""},
      {"example::SomethingElse", ""},  // another project's interface
      {"connector::ServiceProvider", ""},
      {"mycompany::JsonSerializer", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(intendedConnectorInterface(c.written), c.meant);
  }
}

TEST(NearMiss, FindsTheNearestCandidateWithinTheDistance) {
  const std::vector<std::string> exported{"NewInstance_example_WeatherService",
                                          "NewInstance_example_Other"};
  EXPECT_EQ(nearest("NewInstance_example_Weatherservice", exported, 3),
            "NewInstance_example_WeatherService");
  EXPECT_EQ(nearest("NewInstance_example_WeatherServic", exported, 3),
            "NewInstance_example_WeatherService");
  EXPECT_EQ(nearest("NewInstance_example_Renamed", exported, 3), "");
  EXPECT_EQ(editDistance("kitten", "sitting"), 3u);
  EXPECT_EQ(editDistance("", "abc"), 3u);
  EXPECT_EQ(editDistance("ABC", "abc"), 0u);
}

}  // namespace
}  // namespace connector::host::check
