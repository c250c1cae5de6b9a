#pragma once
// MessageReader: splits the input of `convert` into messages. The input is either one JSON array
// of objects (its first non-blank character is '[') or JSON Lines: one object per line, blank
// lines skipped. Lines are read as they arrive, so a pipe is converted while it is written; an
// array is read whole.
//
// next() yields one item per message, in input order, labelled "line N" (or "element N" inside an
// array, whose elements are not tied to lines once parsed); an item that is not a JSON object
// carries the reason instead of the object, and reading goes on after it. A malformed array
// yields a single failed item for the whole input. Reads the stream it is given, which it does
// not own; one thread. Throws only std::bad_alloc.
#include <Poco/JSON/Object.h>

#include <cstddef>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace connector::host {

struct InputMessage {
  std::string label;
  Poco::JSON::Object::Ptr object;  // null when the item failed
  std::string problem;             // why, when it failed
};

class MessageReader final {
 public:
  explicit MessageReader(std::istream& input);

  std::optional<InputMessage> next();

 private:
  void readArray(const std::string& firstLine);

  std::istream& input;
  bool started = false;
  bool arrayMode = false;
  std::size_t lineNumber = 0;
  std::vector<InputMessage> arrayItems;
  std::size_t arrayNext = 0;
};

}  // namespace connector::host
