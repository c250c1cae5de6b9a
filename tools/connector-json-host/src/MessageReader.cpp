#include "MessageReader.h"

#include <string_view>
#include <utility>

#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>

#include <connector/json/JsonNumbers.h>

namespace connector::host {

namespace {

using Traits = std::char_traits<char>;

bool isBlank(int c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// What a JSON text that is not an object starts as, by its first character.
std::string kindOf(char first) {
  switch (first) {
    case '[':
      return "an array";
    case '"':
      return "a text";
    case 't':
    case 'f':
      return "true or false";
    case 'n':
      return "null";
    default:
      return first == '-' || (first >= '0' && first <= '9') ? "a number" : "";
  }
}

// The item for the JSON text of one message; `text` starts with a non-blank character.
InputMessage itemOf(std::string label, const std::string& text) {
  InputMessage item{std::move(label), nullptr, {}};
  const char first = text[text.find_first_not_of(" \t\r\n")];
  if (first != '{') {
    // The parser takes only objects and arrays at the top; what it says about a bare value
    // ("empty stack") would mean nothing to the reader.
    const std::string kind = kindOf(first);
    item.problem =
        kind.empty() ? "expected a JSON object" : "expected a JSON object, found " + kind;
    return item;
  }
  try {
    connector::json::checkNumbers(text);
    Poco::JSON::Parser parser;
    const Poco::Dynamic::Var value = parser.parse(text);
    if (value.type() == typeid(Poco::JSON::Object::Ptr)) {
      item.object = value.extract<Poco::JSON::Object::Ptr>();
    } else {
      item.problem = "expected a JSON object";
    }
  } catch (const connector::json::NumberOutOfRange& e) {
    item.problem = e.what();
  } catch (const Poco::Exception& e) {
    item.problem = "malformed JSON: " + e.message();
  }
  return item;
}

}  // namespace

MessageReader::MessageReader(std::streambuf& inputBuffer, std::size_t sizeLimit)
    : input(inputBuffer), maxMessageSize(sizeLimit) {}

int MessageReader::peek() {
  return input.sgetc();
}

int MessageReader::take() {
  const int c = input.sbumpc();
  if (c == '\n') {
    ++lineNumber;
  }
  return c;
}

bool MessageReader::skipBlanks() {
  while (isBlank(peek())) {
    take();
  }
  return peek() != Traits::eof();
}

InputMessage MessageReader::tooLong(std::string label) {
  state = State::Done;
  return {std::move(label), nullptr,
          "the message is longer than " + std::to_string(maxMessageSize) +
              " bytes, the limit (--max-message-size); the rest of the input is not read"};
}

InputMessage MessageReader::brokenArray(const std::string& what) {
  state = State::Done;
  return {"the input", nullptr, "malformed JSON array: " + what};
}

std::optional<InputMessage> MessageReader::next() {
  if (state == State::Start) {
    // Editors save files with a byte-order mark; UTF-8's is no part of the JSON, the others tell
    // an encoding the parser does not read, whose text it would only call "not a JSON object".
    using namespace std::string_view_literals;
    static constexpr std::string_view kUtf8 = "\xef\xbb\xbf"sv;
    struct Foreign {
      std::string_view mark;
      const char* encoding;
      const char* family;
    };
    // Longest first: UTF-32's little-endian mark begins with UTF-16's.
    static constexpr Foreign kForeign[] = {
        {"\xff\xfe\0\0"sv, "UTF-32 (little-endian)", "UTF-32"},
        {"\0\0\xfe\xff"sv, "UTF-32 (big-endian)", "UTF-32"},
        {"\xff\xfe"sv, "UTF-16 (little-endian)", "UTF-16"},
        {"\xfe\xff"sv, "UTF-16 (big-endian)", "UTF-16"},
    };
    const auto startsAMark = [&](const std::string& bytes) {
      if (kUtf8.substr(0, bytes.size()) == bytes) {
        return true;
      }
      for (const Foreign& f : kForeign) {
        if (f.mark.substr(0, bytes.size()) == bytes) {
          return true;
        }
      }
      return false;
    };
    std::string seen;
    while (seen.size() < 4 && peek() != Traits::eof() &&
           startsAMark(seen + static_cast<char>(peek()))) {
      seen += static_cast<char>(take());
    }
    for (const Foreign& f : kForeign) {
      if (seen.size() >= f.mark.size() &&
          std::string_view(seen).substr(0, f.mark.size()) == f.mark) {
        state = State::Done;
        return InputMessage{"the input", nullptr,
                            std::string("the input begins with the byte-order mark of ") +
                                f.encoding + " text; convert reads UTF-8 only (iconv -f " +
                                f.family + " -t UTF-8 converts it)"};
      }
    }
    if (!seen.empty() && seen != kUtf8) {
      // Not a mark after all: the bytes start the first line, which the parser then refuses.
      pending = std::move(seen);
      state = State::Lines;
      return nextLine();
    }
    // Blank lines before the first message keep their numbers.
    while (peek() == ' ' || peek() == '\t' || peek() == '\r' || peek() == '\n') {
      take();
    }
    if (peek() == '[') {
      take();
      state = State::ArrayFirst;
    } else {
      state = State::Lines;
    }
  }
  switch (state) {
    case State::Lines:
      return nextLine();
    case State::ArrayFirst:
    case State::ArrayAfterElement:
    case State::ArrayNext:
      return nextElement();
    default:
      return std::nullopt;
  }
}

std::optional<InputMessage> MessageReader::nextLine() {
  std::string line;
  while (!pending.empty() || peek() != Traits::eof()) {
    const std::size_t number = lineNumber;
    line = std::move(pending);
    pending.clear();
    bool tooLongLine = false;
    for (int c = take(); c != Traits::eof() && c != '\n'; c = take()) {
      if (line.size() == maxMessageSize) {
        // The line's end is no part of the message, in either form.
        if (c == '\r' && peek() == '\n') {
          take();
          break;
        }
        tooLongLine = true;
        break;
      }
      line += static_cast<char>(c);
    }
    std::string label = "line " + std::to_string(number);
    if (tooLongLine) {
      return tooLong(std::move(label));
    }
    if (line.find_first_not_of(" \t\r") == std::string::npos) {
      continue;
    }
    return itemOf(std::move(label), line);
  }
  state = State::Done;
  return std::nullopt;
}

std::optional<InputMessage> MessageReader::nextElement() {
  for (;;) {
    const bool more = skipBlanks();
    if (state == State::ArrayAfterElement) {
      if (!more) {
        return brokenArray("the input ends before the array's closing ]");
      }
      const int c = take();
      if (c == ']') {
        state = State::Done;
        if (skipBlanks()) {
          return brokenArray("text after the array's closing ] on line " +
                             std::to_string(lineNumber));
        }
        return std::nullopt;
      }
      if (c != ',') {
        return brokenArray("expected , or ] after element " + std::to_string(elementNumber) +
                           " on line " + std::to_string(lineNumber));
      }
      state = State::ArrayNext;
      continue;
    }
    if (!more) {
      return brokenArray("the input ends before the array's closing ]");
    }
    if (peek() == ']') {
      if (state == State::ArrayNext) {
        return brokenArray("a , without an element after it before the ] on line " +
                           std::to_string(lineNumber));
      }
      take();
      state = State::Done;
      if (skipBlanks()) {
        return brokenArray("text after the array's closing ] on line " +
                           std::to_string(lineNumber));
      }
      return std::nullopt;
    }
    ++elementNumber;
    std::string text;
    InputMessage failure;
    if (!readElement(text, failure)) {
      return failure;
    }
    state = State::ArrayAfterElement;
    return itemOf("element " + std::to_string(elementNumber), text);
  }
}

bool MessageReader::readElement(std::string& text, InputMessage& failure) {
  // Only the element's frame is read here: strings (whose brackets do not count) and the depth
  // of brackets; whether it is JSON is the parser's to say.
  std::size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  for (;;) {
    const int c = peek();
    if (c == Traits::eof()) {
      failure = brokenArray("the input ends inside element " + std::to_string(elementNumber));
      return false;
    }
    const bool scalarEnds = depth == 0 && !inString && (c == ',' || c == ']' || isBlank(c));
    if (scalarEnds && !text.empty()) {
      return true;
    }
    if (text.size() == maxMessageSize) {
      failure = tooLong("element " + std::to_string(elementNumber));
      return false;
    }
    text += static_cast<char>(take());
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && depth > 0 && --depth == 0) {
      return true;
    }
    if (depth == 0 && !inString && text.size() == 1 && (c == '}' || c == ']')) {
      return true;  // a stray closing bracket: an element of its own, which the parser refuses
    }
  }
}

}  // namespace connector::host
