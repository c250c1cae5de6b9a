#pragma once
// ErrorLines: a stream whose every line starts with the program's name, for the problems that
// the host's parts report line by line ("line 3: cannot convert it: ..."), so that each error line
// says where it comes from when the host's output is mixed with other programs' in a log.
// Forwards to the stream given, which must outlive it; flush() passes through. Used by one thread.
#include <ostream>
#include <streambuf>
#include <string>

namespace connector::host {

class ErrorLines final : public std::ostream {
 public:
  ErrorLines(std::ostream& target, std::string program);

 private:
  class Buffer final : public std::streambuf {
   public:
    Buffer(std::ostream& target, std::string prefix);

   protected:
    int_type overflow(int_type c) override;
    int sync() override;

   private:
    std::ostream& target;
    std::string prefix;
    bool atLineStart = true;
  };
  Buffer buffer;
};

}  // namespace connector::host
