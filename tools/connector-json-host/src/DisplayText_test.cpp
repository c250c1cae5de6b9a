// Text from messages as the program shows it: escaped where it would act on a terminal, whole
// where it is a name, cut between characters.
#include "DisplayText.h"

#include <string>

#include <gtest/gtest.h>

namespace connector::host {
namespace {

TEST(DisplayText, EscapesWhatIsNotPrintableAndKeepsTheRest) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"plain ASCII", "hello, world {\"a\": [1]}", "hello, world {\"a\": [1]}"},
      {"a backslash stays, so JSON reads as JSON", R"("a\"b\\")", R"("a\"b\\")"},
      {"terminal controls", "a\x1b[31mb\rc\x07", "a\\e[31mb\\rc\\x07"},
      {"newline and tab", "a\nb\tc", "a\\nb\\tc"},
      {"a NUL keeps what follows it", std::string("hello\0x", 7), "hello\\x00x"},
      {"DEL", "a\x7f", "a\\x7f"},
      {"UTF-8 characters of every length", "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"a stray byte",
       "a\xff"
       "b",
       "a\\xffb"},
      {"a cut-off character", "a\xe2\x82", "a\\xe2\\x82"},
      {"an overlong form", "\xc0\xaf", "\\xc0\\xaf"},
      {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"a C1 control (CSI)",
       "a\xc2\x9b"
       "31m",
       "a\\xc2\\x9b31m"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(displayText(c.text), c.shown);
  }
}

TEST(DisplayText, ShortensBetweenCharacters) {
  struct Case {
    std::string text;
    std::size_t width;
    std::string shortened;
  };
  const Case cases[] = {
      {"abcdef", 6, "abcdef"},
      {"abcdefg", 6, "abc..."},
      {"\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac", 4,
       "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac"},
      {"\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac", 4, "\xe2\x82\xac..."},
      {"a\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80", 4,
       "a\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80"},
      {"a\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80"
       "bc",
       5, "a\xf0\x9f\x98\x80..."},
      {"abcdef", 2, ".."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " to " + std::to_string(c.width));
    EXPECT_EQ(shortened(c.text, c.width), c.shortened);
  }
}

}  // namespace
}  // namespace connector::host
