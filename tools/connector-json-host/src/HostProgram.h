#pragma once
// runProgram: connector-json-host's command line and the subcommand it chooses. The program
// starts a framework with the Declarative Services runtime and the bundles of the plug-in folders,
// then converts JSON messages through the JSON serializer service (`convert`) or shows the
// deferred services (`list`); `check` reads bundle libraries without loading them and starts no
// framework. Returns the exit status (CommonOptions.h), --help and --version included; what was
// written to standard output is main's to finish. Called once per process, by one thread.
namespace connector::host {

int runProgram(int argc, char** argv);

}  // namespace connector::host
