#pragma once
// Stream buffers over file descriptors that say when the system refused them. The standard
// streams turn a failed write or read into a state bit at best (std::cin reads a folder as an
// empty input; std::cout writes into a full disk or a closed descriptor without a word), and the
// reason is lost; these keep it.
//
// OutputFile: writes to a descriptor it does not own, through a buffer. The first write the
// system refuses is kept (error()); from then on every write fails, so the stream on top of it
// goes bad and its user can stop. A write interrupted by a signal is retried.
//
// InputFile: reads a descriptor, its own when opened from a path. A refused read throws
// InputError naming the input and the reason; the end of the input is only the end.
//
// One thread each. StandardOutput puts an OutputFile under std::cout for its lifetime.
#include <array>
#include <cstddef>
#include <stdexcept>
#include <streambuf>
#include <string>

namespace connector::host {

class OutputFile final : public std::streambuf {
 public:
  explicit OutputFile(int descriptor);
  ~OutputFile() override;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // errno of the first refused write, 0 while everything went out.
  int error() const noexcept { return failure; }
  // Marks the output as refused with `error` (a descriptor found closed at start, say).
  void refuse(int error) noexcept { failure = error; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* data, std::streamsize count) override;
  int sync() override;

 private:
  bool drain();
  bool writeAll(const char* data, std::size_t count);

  int descriptor;
  int failure = 0;
  std::array<char, 65536> buffer{};
};

// Replaces std::cout's buffer with an OutputFile on descriptor 1, and puts the old one back.
class StandardOutput final {
 public:
  StandardOutput();
  ~StandardOutput();
  StandardOutput(const StandardOutput&) = delete;
  StandardOutput& operator=(const StandardOutput&) = delete;

  // Flushes; errno of the first refused write, 0 when all went out.
  int finish();

 private:
  OutputFile file;
  std::streambuf* previous;
};

class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class InputFile final : public std::streambuf {
 public:
  // Reads `descriptor`, not owned; `name` is what errors call it ("standard input").
  InputFile(int descriptor, std::string name);
  // Opens `path` for reading; throws InputError when it cannot.
  explicit InputFile(const std::string& path);
  ~InputFile() override;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  const std::string& name() const noexcept { return inputName; }

 protected:
  int_type underflow() override;

 private:
  int descriptor;
  bool owned;
  std::string inputName;
  std::array<char, 65536> buffer{};
};

}  // namespace connector::host
