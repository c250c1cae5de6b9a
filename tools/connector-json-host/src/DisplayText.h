#pragma once
// Text from messages, bundles and libraries as the program shows it to a person: a message may
// hold anything, and raw control characters (ESC, CR, BEL) would act on the terminal instead of
// being read. displayText() keeps printable ASCII and well-formed UTF-8 characters (except the
// C1 controls) and writes every other byte as an escape: \n, \r, \t, \e and \xHH (a NUL too,
// so that a name holding one is shown whole). A backslash stays as it is, so that JSON text reads
// as JSON. shortened() cuts such a text to a number of
// characters, never inside one. Plain functions; any thread; throw std::bad_alloc only.
#include <cstddef>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace connector::host {

std::string displayText(std::string_view text);

// `text` (already made displayable) cut to at most `width` characters, the last three of them
// "..." when something was cut.
std::string shortened(std::string_view text, std::size_t width);

// A stream buffer that writes displayText() of what it is given to `target` a piece at a time, so
// that a long text is never held whole: the bytes that reach `target` are those of displayText()
// of all of it. A piece is cut only where no character can span the cut. finish() writes what is
// held back (at most the start of a character); the destructor drops it. One thread.
class DisplayTextBuffer final : public std::streambuf {
 public:
  explicit DisplayTextBuffer(std::ostream& target) : out(target) {}

  void finish();

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* text, std::streamsize count) override;

 private:
  void pass();

  std::ostream& out;
  std::string held;
};

}  // namespace connector::host
