/*
 * Without a put area, every character reaches overflow(), which forwards it at once and tracks
 * line starts.
 */
#include "ErrorLines.h"

#include <utility>

namespace connector::host {

ErrorLines::Buffer::Buffer(std::ostream& targetStream, std::string program)
    : target(targetStream), prefix(std::move(program) + ": ") {}

ErrorLines::Buffer::int_type ErrorLines::Buffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) {
    return traits_type::not_eof(c);
  }
  // Waiting for a line's first character avoids a dangling prefix after the final newline.
  if (atLineStart) {
    target << prefix;
  }
  const char ch = traits_type::to_char_type(c);
  target.put(ch);
  atLineStart = ch == '\n';
  return target ? c : traits_type::eof();
}

int ErrorLines::Buffer::sync() {
  target.flush();
  return target ? 0 : -1;
}

ErrorLines::ErrorLines(std::ostream& target, std::string program)
    : std::ostream(nullptr), buffer(target, std::move(program)) {
  // The base is constructed before buffer exists; attaching it here also clears the badbit that
  // nullptr set.
  rdbuf(&buffer);
}

}  // namespace connector::host
