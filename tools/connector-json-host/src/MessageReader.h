#pragma once
// MessageReader: splits the input of `convert` into messages. The input is either one JSON array
// of objects (its first non-blank character is '[') or JSON Lines: one object per line, blank
// lines skipped. A UTF-8 byte-order mark before either is passed over; a UTF-16 or UTF-32 one
// ends the reading with one failed item, "the input", naming the encoding. Both forms are read as
// they arrive, so a pipe is converted while it is written, and an array element by element: what
// is held at a time is one message, never the whole input.
//
// next() yields one item per message, in input order, labelled "line N" (or "element N" inside an
// array); an item that is not a JSON object carries the reason instead of the object, and reading
// goes on after it. A number the parser would read as another (JsonNumbers.h) makes its message
// fail. Two things end the reading with a last failed item: a message longer than
// `maxMessageSize` bytes (its label says which; memory stays bounded by the limit; a line's CR LF
// or LF end is not counted), and an
// array whose frame is broken (labelled "the input": a missing ',' or ']', text after the array).
//
// Reads the stream buffer it is given, which it does not own; one thread. Throws what the buffer
// throws (InputFile's InputError for a read the system refused) and std::bad_alloc.
#include <cstddef>
#include <optional>
#include <streambuf>
#include <string>

#include <Poco/JSON/Object.h>

namespace connector::host {

struct InputMessage {
  std::string label;
  Poco::JSON::Object::Ptr object;  // null when the item failed
  std::string problem;             // why, when it failed
};

class MessageReader final {
 public:
  static constexpr std::size_t kDefaultMaxMessageSize = std::size_t{4} << 20;

  explicit MessageReader(std::streambuf& input,
                         std::size_t maxMessageSize = kDefaultMaxMessageSize);

  std::optional<InputMessage> next();

 private:
  enum class State { Start, Lines, ArrayFirst, ArrayAfterElement, ArrayNext, Done };

  int peek();
  int take();
  // Skips blanks; false at the end of the input.
  bool skipBlanks();
  std::optional<InputMessage> nextLine();
  std::optional<InputMessage> nextElement();
  // Reads one array element's text into `text`; false when the input ends inside it or it is
  // longer than the limit (then `failure` is the last item).
  bool readElement(std::string& text, InputMessage& failure);
  InputMessage tooLong(std::string label);
  InputMessage brokenArray(const std::string& what);

  std::streambuf& input;
  std::size_t maxMessageSize;
  State state = State::Start;
  std::size_t lineNumber = 1;  // of the next character
  std::size_t elementNumber = 0;
  std::string pending;  // bytes taken for a byte-order mark that was none
};

}  // namespace connector::host
