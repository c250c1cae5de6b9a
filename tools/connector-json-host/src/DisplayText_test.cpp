// Text from messages as the program shows it: escaped where it would act on a terminal, whole
// where it is a name, cut between characters.
#include "DisplayText.h"

#include <cstddef>
#include <ostream>
#include <random>
#include <sstream>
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

// The buffer passes a long text on in pieces; whatever the cuts fall on (inside a character, in a
// run of stray continuation bytes, after a cut-off character), what comes out is displayText() of
// the whole text.
TEST(DisplayText, ABufferedTextComesOutAsTheWholeTextWouldWhereverItIsCut) {
  const std::string pieces[] = {
      "a",  "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\x80\x80\x80\x80\x80", "\xf0\x9f",
      "\n", "\x1b",     "\xff"};
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  std::string text;
  while (text.size() < (std::size_t{200} << 10)) {  // a few of the buffer's pieces
    text += pieces[pick(random)];
  }
  for (const std::size_t write :
       {std::size_t{1}, std::size_t{7}, std::size_t{65536}, text.size()}) {
    SCOPED_TRACE("written " + std::to_string(write) + " bytes at a time");
    std::ostringstream out;
    DisplayTextBuffer shown(out);
    std::ostream stream(&shown);
    for (std::size_t at = 0; at < text.size(); at += write) {
      stream << text.substr(at, write);
    }
    shown.finish();
    EXPECT_EQ(out.str(), displayText(text));
  }
}

}  // namespace
}  // namespace connector::host
