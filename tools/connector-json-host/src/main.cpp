// connector-json-host: a small host process around the JSON bundle (HostProgram.h). main ends the
// run once everything is written.
#include <signal.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>

#include "CommonOptions.h"
#include "FileStreams.h"
#include "HostProgram.h"

namespace {

// A write the system refused turns success into failure, and a reader that went away ends the
// program as it ends other tools in a pipe.
int finishOutput(connector::host::StandardOutput& output, int status) {
  const int error = output.finish();
  if (error == 0) {
    return status;
  }
  if (error == EPIPE) {
    // The runtime's libraries block SIGPIPE; the write that found the reader gone raised it.
    std::signal(SIGPIPE, SIG_DFL);
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
    raise(SIGPIPE);
  }
  std::cerr << connector::host::kProgram
            << ": cannot write to standard output: " << std::strerror(error) << "\n";
  return connector::host::kSomeFailed;
}

}  // namespace

int main(int argc, char** argv) {
  connector::host::StandardOutput output;
  return finishOutput(output, connector::host::runProgram(argc, argv));
}
