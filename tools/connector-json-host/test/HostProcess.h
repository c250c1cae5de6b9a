#pragma once
// Runs connector-json-host as a child process, the way a user runs it, with the given arguments
// and standard input, and collects its exit status and both output streams. QZ_LOG_MASK is
// removed from the child's environment so that the tests see the program's own defaults.
// Throws std::runtime_error when the child cannot be started.
#include <string>
#include <vector>

namespace connector::host::testing {

struct HostRun {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

HostRun runHost(const std::vector<std::string>& arguments, const std::string& input = {});
// The same for a copy of the program at `program`.
HostRun runHostAt(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& input = {});

}  // namespace connector::host::testing
