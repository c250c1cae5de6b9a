#include "MessageReader.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>

#include <iterator>
#include <utility>

namespace connector::host {

namespace {

bool blank(const std::string& line) {
  return line.find_first_not_of(" \t\r\n") == std::string::npos;
}

// What a JSON value is, for the message that says it is not an object.
std::string kindOf(const Poco::Dynamic::Var& value) {
  if (value.type() == typeid(Poco::JSON::Array::Ptr)) {
    return "an array";
  }
  if (value.isEmpty()) {
    return "null";
  }
  if (value.isString()) {
    return "a text";
  }
  if (value.isBoolean()) {
    return "true or false";
  }
  if (value.isNumeric()) {
    return "a number";
  }
  return "not an object";
}

InputMessage itemOf(std::string label, const Poco::Dynamic::Var& value) {
  InputMessage item{std::move(label), nullptr, {}};
  if (value.type() == typeid(Poco::JSON::Object::Ptr)) {
    item.object = value.extract<Poco::JSON::Object::Ptr>();
  } else {
    item.problem = "expected a JSON object, found " + kindOf(value);
  }
  return item;
}

Poco::Dynamic::Var parse(const std::string& text) {
  Poco::JSON::Parser parser;
  return parser.parse(text);
}

}  // namespace

MessageReader::MessageReader(std::istream& input) : input(input) {}

std::optional<InputMessage> MessageReader::next() {
  if (arrayMode) {
    if (arrayNext == arrayItems.size()) {
      return std::nullopt;
    }
    return std::move(arrayItems[arrayNext++]);
  }
  std::string line;
  while (std::getline(input, line)) {
    ++lineNumber;
    if (blank(line)) {
      continue;
    }
    if (!started) {
      started = true;
      if (line[line.find_first_not_of(" \t")] == '[') {
        arrayMode = true;
        readArray(line);
        return next();
      }
    }
    std::string label = "line " + std::to_string(lineNumber);
    try {
      return itemOf(std::move(label), parse(line));
    } catch (const Poco::Exception& e) {
      // The parser takes only objects and arrays at the top; what it says about a bare value
      // ("empty stack") would mean nothing to the reader.
      const char first = line[line.find_first_not_of(" \t")];
      return InputMessage{std::move(label), nullptr,
                          first == '{' || first == '[' ? "malformed JSON: " + e.message()
                                                       : std::string("expected a JSON object")};
    }
  }
  return std::nullopt;
}

void MessageReader::readArray(const std::string& firstLine) {
  const std::string text =
      firstLine + "\n" +
      std::string{std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
  Poco::Dynamic::Var whole;
  try {
    whole = parse(text);
  } catch (const Poco::Exception& e) {
    arrayItems.push_back({"the input", nullptr, "malformed JSON array: " + e.message()});
    return;
  }
  if (whole.type() != typeid(Poco::JSON::Array::Ptr)) {
    arrayItems.push_back({"the input", nullptr, "expected a JSON array of objects"});
    return;
  }
  const auto array = whole.extract<Poco::JSON::Array::Ptr>();
  for (std::size_t i = 0; i < array->size(); ++i) {
    arrayItems.push_back(itemOf("element " + std::to_string(i + 1), array->get(i)));
  }
}

}  // namespace connector::host
