#pragma once
// Runs connector-json-host as a child process, the way a user runs it, with the given arguments
// and standard input, and collects its exit status and both output streams. QZ_LOG_MASK is
// removed from the child's environment so that the tests see the program's own defaults.
// Throws std::runtime_error when the child cannot be started.
#include <string>
#include <vector>

namespace connector::host {

struct HostRun {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

// Where the child's standard streams come from, when not from the text given and to files read
// back afterwards. Descriptors given are the caller's to close; open them close-on-exec, so that
// the child holds no other end of a pipe than the one it is given.
struct ChildStreams {
  std::string input;          // standard input's content, unless one of the two below is set
  std::string inputPath;      // a file opened as standard input ("/", "/dev/zero")
  int inputDescriptor = -1;   // a descriptor of the caller's given as standard input
  std::string outputPath;     // a file opened as standard output ("/dev/full")
  int outputDescriptor = -1;  // a descriptor of the caller's given as standard output
  bool closeOutput = false;   // standard output closed
  long openFileLimit = 0;     // RLIMIT_NOFILE of the child when > 0
  int userId = -1;            // the user (and group) the child runs as when >= 0 (root only)
};

HostRun runHost(const std::vector<std::string>& arguments, const std::string& input = {});
// The same for a copy of the program at `program`.
HostRun runHostAt(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& input = {});
HostRun runHostWith(const std::vector<std::string>& arguments, const ChildStreams& streams);

}  // namespace connector::host
