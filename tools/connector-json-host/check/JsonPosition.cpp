/*
 * Finds the first byte at which a text stops being JSON in one forward pass, then turns that
 * offset into a line and column. Reader's methods share one cursor, `at`: firstError() decides
 * from its current state what may come next, and the helpers move the cursor over blanks, strings,
 * numbers and literals. A helper that fails leaves the cursor on the offending byte, so
 * firstError() can return it as it stands.
 */
#include "JsonPosition.h"

#include <cstring>
#include <vector>

namespace connector::host::check {

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isHex(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

class Reader {
 public:
  explicit Reader(const std::string& json) : text(json) {}

  // The offset of the first error, or text.size() + 1 when there is none.
  std::size_t firstError() {
    // The two OrClose states hold only right after an opening bracket, so `[]` and `{}` pass,
    // while a comma leads to plain Value or Key and `[1,]` fails at the `]`.
    enum class Want { Value, ValueOrClose, Key, KeyOrClose, Colon, CommaOrClose, End };
    std::vector<char> open;  // '{' or '['
    Want want = Want::Value;
    // Reads the stack, so a closing bracket must be popped before this is called.
    const auto afterValue = [&] { want = open.empty() ? Want::End : Want::CommaOrClose; };
    for (;;) {
      skipBlanks();
      // Tested before the end-of-text check below, because running out of text is success only
      // here. `{"a": 1` has 7 bytes and returns 7, an error at the end, whereas complete text of
      // that length would return 8.
      if (want == Want::End) {
        return at == text.size() ? text.size() + 1 : at;
      }
      if (at == text.size()) {
        return at;
      }
      const char c = text[at];
      switch (want) {
        case Want::ValueOrClose:
          if (c == ']') {
            open.pop_back();
            ++at;
            afterValue();
            continue;
          }
          [[fallthrough]];
        case Want::Value:
          if (c == '{' || c == '[') {
            open.push_back(c);
            ++at;
            want = c == '{' ? Want::KeyOrClose : Want::ValueOrClose;
            continue;
          }
          if (!scalar()) {
            return at;
          }
          afterValue();
          continue;
        case Want::KeyOrClose:
          if (c == '}') {
            open.pop_back();
            ++at;
            afterValue();
            continue;
          }
          [[fallthrough]];
        case Want::Key:
          if (c != '"' || !string()) {
            return at;
          }
          want = Want::Colon;
          continue;
        case Want::Colon:
          if (c != ':') {
            return at;
          }
          ++at;
          want = Want::Value;
          continue;
        case Want::CommaOrClose:
          if (c == ',') {
            ++at;
            // The stack is not empty here, since afterValue() chooses CommaOrClose only while a
            // container is open.
            want = open.back() == '{' ? Want::Key : Want::Value;
            continue;
          }
          if (c == (open.back() == '{' ? '}' : ']')) {
            open.pop_back();
            ++at;
            afterValue();
            continue;
          }
          return at;
        case Want::End:
          break;
      }
    }
  }

 private:
  void skipBlanks() {
    // strchr also matches the terminating null, so without the last test a NUL byte in the text
    // would pass as a blank.
    while (at < text.size() && std::strchr(" \t\r\n", text[at]) != nullptr && text[at] != '\0') {
      ++at;
    }
  }

  bool literal(const char* word) {
    const std::size_t length = std::strlen(word);
    // Compares at most what is left of the text, so a cut-off word is a mismatch, and the cursor
    // stays on its first letter.
    if (text.compare(at, length, word) != 0) {
      return false;
    }
    at += length;
    return true;
  }

  bool scalar() {
    const char c = text[at];
    if (c == '"') {
      return string();
    }
    if (c == '-' || isDigit(c)) {
      return number();
    }
    return literal("true") || literal("false") || literal("null");
  }

  // From the opening quote; on failure `at` is the offending byte.
  bool string() {
    ++at;
    while (at < text.size()) {
      // Unsigned, or UTF-8 bytes from 0x80 up could be negative and be refused as control
      // characters.
      const auto c = static_cast<unsigned char>(text[at]);
      if (c == '"') {
        ++at;
        return true;
      }
      if (c < 0x20) {
        return false;
      }
      if (c == '\\') {
        ++at;
        if (at == text.size()) {
          return false;
        }
        if (text[at] == 'u') {
          // Stops on the fourth hex digit; the shared increment below steps past it.
          for (int i = 0; i < 4; ++i) {
            ++at;
            if (at == text.size() || !isHex(text[at])) {
              return false;
            }
          }
        } else if (std::strchr("\"\\/bfnrt", text[at]) == nullptr || text[at] == '\0') {
          return false;
        }
      }
      ++at;
    }
    return false;
  }

  bool digits() {
    const std::size_t first = at;
    while (at < text.size() && isDigit(text[at])) {
      ++at;
    }
    return at > first;
  }

  bool number() {
    if (text[at] == '-') {
      ++at;
    }
    // A leading zero stands alone: in `01` the number ends after the 0, and the 1 is then refused
    // where a comma or bracket is due.
    if (at < text.size() && text[at] == '0') {
      ++at;
    } else if (!digits()) {
      return false;
    }
    if (at < text.size() && text[at] == '.') {
      ++at;
      if (!digits()) {
        return false;
      }
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
      ++at;
      if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        ++at;
      }
      if (!digits()) {
        return false;
      }
    }
    return true;
  }

  const std::string& text;
  std::size_t at = 0;
};

}  // namespace

std::optional<TextPosition> firstJsonError(const std::string& text) {
  const std::size_t error = Reader(text).firstError();
  if (error > text.size()) {
    return std::nullopt;
  }
  TextPosition position;
  // Only bytes before the error count, and UTF-8 continuation bytes (10xxxxxx) do not advance the
  // column. In `{"é": [}` the error is at offset 8, one byte before it is a continuation, so the
  // column is 8.
  for (std::size_t i = 0; i < error; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++position.line;
      position.column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++position.column;
    }
  }
  return position;
}

}  // namespace connector::host::check
