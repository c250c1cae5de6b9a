#pragma once
// ConvertSubcommand: `convert [FILE] [--list-after [--json]] [--max-message-size BYTES]`, which
// reads JSON messages from FILE (standard input when absent or -), deserializes each through the
// JSON serializer service, shows what it became and serializes it back; with --list-after it then
// shows the deferred services as `list` does. Each message that does not convert is reported
// with its place in the input and the rest go on; a refused write to standard output ends the run
// at once. kAllWell only when every message converted and there was at least one: a wrong file or
// an empty pipe should not pass for success.
//
// validate() refuses, after parsing, the values CLI11 lets through (an empty file name, a size
// of 0); run() opens the input (a file that cannot be opened is a usage error) before it starts
// the framework. Used by one thread.
#include <cstddef>
#include <string>

#include <CLI/CLI.hpp>

#include "CommonOptions.h"

namespace connector::host {

class ConvertSubcommand final : public Subcommand {
 public:
  explicit ConvertSubcommand(CLI::App& app);
  // kAllWell, or the usage error reported.
  int validate() const;
  int run(const CommonOptions& common) const;

 private:
  std::string file;
  bool listAfter = false;
  bool json = false;
  std::size_t maxMessageSize;
};

}  // namespace connector::host
