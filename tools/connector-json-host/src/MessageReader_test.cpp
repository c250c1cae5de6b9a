// The reader of `convert` on its own: what it makes of each shape of input, where it stops, and
// that it reads an array as it arrives instead of whole.
#include "MessageReader.h"

#include <cstddef>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "FileStreams.h"

namespace connector::host {
namespace {

using ::testing::HasSubstr;

// One item as the test writes it: its label, then "ok" or a piece of the reason.
struct Seen {
  std::string label;
  // In what readAll returns this is the whole reason; in a case's expected items it is a piece
  // that the reason must contain.
  std::string outcome;
};

// Calls next() until it returns no item, so a last failed item such as "the input" is in the
// result too. A null object is what marks an item as failed; its reason then stands in for "ok".
// The buffer is declared before the reader because the reader keeps a reference to it.
std::vector<Seen> readAll(const std::string& input, std::size_t limit) {
  std::stringbuf buffer(input);
  MessageReader reader(buffer, limit);
  std::vector<Seen> seen;
  while (auto item = reader.next()) {
    seen.push_back({item->label, item->object.isNull() ? item->problem : "ok"});
  }
  return seen;
}

// The strings inside hold "]" and "},{", so an element scan that counted brackets without
// following the quotes would end this object too early.
constexpr const char* kObject = R"({"type": "t", "value": {"a": [1, "]", {"b": "},{"}]}})";

// Each case runs through a fresh reader. The items must agree in number, order and label, so a
// case also shows where the reading stops.
TEST(MessageReader, ReadsEachShapeOfInput) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<Seen> items;
    // Cases that leave this out read with the default of 4 MiB. Those that end in 7 use {"a":1},
    // which has exactly 7 bytes, against {"a":12}, which has 8.
    std::size_t limit = MessageReader::kDefaultMaxMessageSize;
  };
  const std::string o = kObject;
  const std::string bom = "\xef\xbb\xbf";
  const Case cases[] = {
      {"lines keep their numbers past blank ones",
       "\n" + o + "\n  \n" + o + "\r\n",
       {{"line 2", "ok"}, {"line 4", "ok"}}},
      {"a malformed line keeps its number",
       o + "\n{\"a\": \n" + o,
       {{"line 1", "ok"}, {"line 2", "malformed JSON"}, {"line 3", "ok"}}},
      {"bare values on lines",
       "42\n\"x\"\nnull\ntrue\n[1]\n}",
       {{"line 1", "found a number"},
        {"line 2", "found a text"},
        {"line 3", "found null"},
        {"line 4", "found true or false"},
        {"line 5", "found an array"},
        {"line 6", "expected a JSON object"}}},
      {"byte-order mark before lines", bom + o + "\n" + o, {{"line 1", "ok"}, {"line 2", "ok"}}},
      {"byte-order mark before an array", bom + "[" + o + "]", {{"element 1", "ok"}}},
      {"half a byte-order mark is the first line's",
       "\xef\xbb" + o,
       {{"line 1", "expected a JSON object"}}},
      {"array elements of every kind, brackets inside strings",
       "[\n" + o + ",\n 7, \"s\" , [1, {}],\n{\"a\": }, " + o + "\n]\n",
       {{"element 1", "ok"},
        {"element 2", "found a number"},
        {"element 3", "found a text"},
        {"element 4", "found an array"},
        {"element 5", "malformed JSON"},
        {"element 6", "ok"}}},
      {"escaped quotes inside an element",
       R"([{"a": "\"]\\"}, {"b": 1}])",
       {{"element 1", "ok"}, {"element 2", "ok"}}},
      {"empty array", " [ ] ", {}},
      {"missing comma",
       "[" + o + " " + o + "]",
       {{"element 1", "ok"}, {"the input", "expected , or ] after element 1 on line 1"}}},
      {"trailing comma",
       "[" + o + ",\n]",
       {{"element 1", "ok"},
        {"the input", "a , without an element after it before the ] on line 2"}}},
      {"truncated inside an element",
       "[" + o + ", {\"a\": [",
       {{"element 1", "ok"}, {"the input", "the input ends inside element 2"}}},
      {"truncated after an element", "[" + o, {{"element 1", "ok"}, {"the input", "closing ]"}}},
      {"text after the array",
       "[" + o + "]\n x",
       {{"element 1", "ok"}, {"the input", "text after the array's closing ] on line 2"}}},
      {"integers past 64 bits fail their own message only",
       "{\"n\": 18446744073709551616}\n{\"n\": 18446744073709551615, \"m\": -9223372036854775808}\n"
       "{\"n\": -9223372036854775809}\n{\"n\": 99999999999999999999}\n{\"s\": "
       "\"99999999999999999999\"}",
       {{"line 1", "the integer 18446744073709551616 does not fit in 64 bits"},
        {"line 2", "ok"},
        {"line 3", "the integer -9223372036854775809 does not fit in 64 bits"},
        {"line 4", "the integer 99999999999999999999 does not fit in 64 bits"},
        {"line 5", "ok"}}},
      {"a line of exactly the limit",
       "{\"a\":1}\n{\"a\":12}\n{}",
       {{"line 1", "ok"}, {"line 2", "longer than 7 bytes, the limit"}},
       7},
      {"a line of exactly the limit ends in CR LF as in LF",
       "{\"a\":1}\r\n{\"a\":2}\n{\"a\":12}\r\n{}",
       {{"line 1", "ok"}, {"line 2", "ok"}, {"line 3", "longer than 7 bytes, the limit"}},
       7},
      {"a CR that is no line end counts",
       "{\"a\":1}\r{}\n",
       {{"line 1", "longer than 7 bytes, the limit"}},
       7},
      {"UTF-16 little-endian",
       std::string("\xff\xfe{\0}\0", 6),
       {{"the input", "byte-order mark of UTF-16 (little-endian) text; convert reads UTF-8 only"}}},
      {"UTF-16 big-endian",
       std::string("\xfe\xff\0{\0}", 6),
       {{"the input", "byte-order mark of UTF-16 (big-endian) text"}}},
      {"UTF-32 little-endian",
       std::string("\xff\xfe\0\0{\0\0\0", 8),
       {{"the input", "byte-order mark of UTF-32 (little-endian) text"}}},
      {"UTF-32 big-endian",
       std::string("\0\0\xfe\xff\0\0\0{", 8),
       {{"the input", "of UTF-32 (big-endian) text; convert reads UTF-8 only (iconv -f UTF-32"}}},
      {"a NUL that starts no mark is the first line's",
       std::string("\0{}", 3),
       {{"line 1", "expected a JSON object"}}},
      {"numbers a double cannot hold fail their message",
       "{\"x\": 1e-400}\n{\"x\": 1e-300}",
       {{"line 1", "the number 1e-400 is too small for a double"}, {"line 2", "ok"}}},
      {"an element over the limit ends the reading",
       "[{\"a\":1}, {\"a\":12}, {}]",
       {{"element 1", "ok"}, {"element 2", "longer than 7 bytes, the limit"}},
       7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Seen> seen = readAll(c.input, c.limit);
    // Fatal, because the loop below indexes c.items by the positions in seen. It also catches
    // items after the end: the {} behind a message over the limit must not appear.
    ASSERT_EQ(seen.size(), c.items.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].label, c.items[i].label);
      // "ok" is compared whole; as a substring it could also match inside some reason.
      if (c.items[i].outcome == "ok") {
        EXPECT_EQ(seen[i].outcome, "ok");
      } else {
        EXPECT_THAT(seen[i].outcome, HasSubstr(c.items[i].outcome));
      }
    }
  }
}

// An endless array, made as it is read: the reader must hand out its elements one by one.
class EndlessArray : public std::streambuf {
 public:
  // Counts the bytes handed to the reader, and being zero also tells underflow() that the opening
  // '[' is still due.
  std::size_t produced = 0;

 protected:
  // Called when the reader has used up the current piece, so overwriting chunk here takes nothing
  // away from it. It returns the first character without consuming it, as a streambuf must, and it
  // never reports an end: a reader that wanted the whole input first would not come back from
  // next().
  int_type underflow() override {
    chunk = produced == 0 ? std::string("[") : std::string(R"({"type": "t", "value": {}},)") + "\n";
    produced += chunk.size();
    setg(chunk.data(), chunk.data(), chunk.data() + chunk.size());
    return traits_type::to_int_type(chunk[0]);
  }

 private:
  // The get area points into this string, so it has to live as long as the buffer is read.
  std::string chunk;
};

// An element with its comma and line end takes 28 bytes and the '[' one. After 10000 elements,
// 280001 bytes have been made, or 280029 with one element read ahead; both are below the bound of
// 10002 * 28 = 280056.
TEST(MessageReader, ReadsAnArrayAsItArrives) {
  EndlessArray input;
  MessageReader reader(input);
  for (int i = 1; i <= 10000; ++i) {
    const auto item = reader.next();
    ASSERT_TRUE(item.has_value());
    ASSERT_EQ(item->label, "element " + std::to_string(i));
    ASSERT_FALSE(item->object.isNull()) << item->problem;
  }
  // No more than the elements handed out, and the one being looked at.
  EXPECT_LT(input.produced, 10002u * 28u);
}

// Hands out its text in one piece and throws at the next request, where an ordinary buffer would
// report the end.
class FailingInput : public std::streambuf {
 protected:
  int_type underflow() override {
    if (served) {
      throw InputError("cannot read the input: Input/output error");
    }
    served = true;
    setg(text.data(), text.data(), text.data() + text.size());
    return traits_type::to_int_type(text[0]);
  }

 private:
  std::string text = std::string(kObject) + "\n{\"a\":";
  bool served = false;
};

// A refused read is no end of input: it reaches the caller, and the half line before it is not
// passed off as a malformed message.
TEST(MessageReader, PassesReadErrorsOn) {
  FailingInput input;
  MessageReader reader(input);
  const auto first = reader.next();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->label, "line 1");
  EXPECT_THROW(reader.next(), InputError);
}

}  // namespace
}  // namespace connector::host
