/*
 * Connects C++ streams to raw descriptors while keeping the system's reason for a failure. On
 * output, bytes collect in a buffer that drain() empties through writeAll(), and the first errno
 * stored in `failure` stops all later writes. On input, underflow() refills the buffer and throws
 * on a refused read.
 */
#include "FileStreams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <utility>

namespace connector::host {

OutputFile::OutputFile(int fd) : descriptor(fd) {
  setp(buffer.data(), buffer.data() + buffer.size());
}

OutputFile::~OutputFile() {
  drain();
}

// write() may take only part of the data, so the loop advances by what was accepted. After EINTR
// it retries the same bytes; another errno sets `failure`, which ends the loop.
bool OutputFile::writeAll(const char* data, std::size_t count) {
  while (count > 0 && failure == 0) {
    const ssize_t written = ::write(descriptor, data, count);
    if (written < 0) {
      if (errno != EINTR) {
        failure = errno;
      }
      continue;
    }
    data += written;
    count -= static_cast<std::size_t>(written);
  }
  return failure == 0;
}

bool OutputFile::drain() {
  const bool ok = failure == 0 && writeAll(pbase(), static_cast<std::size_t>(pptr() - pbase()));
  // The buffer is emptied even after a failure, so bytes that could not be written are dropped,
  // not retried.
  setp(buffer.data(), buffer.data() + buffer.size());
  return ok;
}

OutputFile::int_type OutputFile::overflow(int_type c) {
  if (!drain()) {
    return traits_type::eof();
  }
  // An eof argument asks only for a flush. Otherwise the buffer was just emptied, so there is room
  // for the character.
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

std::streamsize OutputFile::xsputn(const char* data, std::streamsize count) {
  if (failure != 0) {
    return 0;
  }
  const auto size = static_cast<std::size_t>(count);
  if (size <= static_cast<std::size_t>(epptr() - pptr())) {
    std::memcpy(pptr(), data, size);
    pbump(static_cast<int>(count));
    return count;
  }
  // Buffered bytes must go first to keep the order: with 100 waiting, a block of 70000 does not
  // fit, so the 100 are written and then the block directly, without copying.
  if (!drain() || !writeAll(data, size)) {
    return 0;
  }
  return count;
}

int OutputFile::sync() {
  return drain() ? 0 : -1;
}

StandardOutput::StandardOutput() : file(STDOUT_FILENO), previous(std::cout.rdbuf(&file)) {
  // A closed descriptor 1 would be taken by the next file the process opens (a bundle library,
  // say), and the output would land in it. Hold the place with /dev/null, and refuse from the
  // start, so that the first message says where the output went.
  if (::fcntl(STDOUT_FILENO, F_GETFD) < 0 && errno == EBADF) {
    const int placeholder = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // open() returns the lowest free descriptor, so the placeholder may already be number 1;
    // closing it then would free the place again.
    if (placeholder >= 0 && placeholder != STDOUT_FILENO) {
      ::dup2(placeholder, STDOUT_FILENO);
      ::close(placeholder);
    }
    file.refuse(EBADF);
  }
}

StandardOutput::~StandardOutput() {
  std::cout.flush();
  // Must happen before `file` is destroyed, or std::cout would point to a dead buffer.
  std::cout.rdbuf(previous);
}

int StandardOutput::finish() {
  std::cout.flush();
  return file.error();
}

InputFile::InputFile(int fd, std::string name)
    : descriptor(fd), owned(false), inputName(std::move(name)) {
  // An empty get area makes the first read call underflow().
  setg(buffer.data(), buffer.data(), buffer.data());
}

InputFile::InputFile(const std::string& path)
    : descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), owned(true), inputName(path) {
  if (descriptor < 0) {
    throw InputError("cannot read " + path + ": " + std::strerror(errno));
  }
  setg(buffer.data(), buffer.data(), buffer.data());
}

InputFile::~InputFile() {
  if (owned) {
    ::close(descriptor);
  }
}

InputFile::int_type InputFile::underflow() {
  if (gptr() < egptr()) {
    return traits_type::to_int_type(*gptr());
  }
  for (;;) {
    const ssize_t got = ::read(descriptor, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      throw InputError("cannot read " + inputName + ": " + std::strerror(errno));
    }
    if (got == 0) {
      return traits_type::eof();
    }
    setg(buffer.data(), buffer.data(), buffer.data() + got);
    return traits_type::to_int_type(*gptr());
  }
}

}  // namespace connector::host
