#pragma once
// CheckSubcommand: `check LIBRARY... [--json]` on the host's command line. What it does is
// check::runCheck's (CheckCommand.h): it reads bundle libraries without loading them and starts
// no framework, for nothing of the libraries may run and none is needed to read them.
// Used by one thread.
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "CommonOptions.h"

namespace connector::host {

class CheckSubcommand final : public Subcommand {
 public:
  explicit CheckSubcommand(CLI::App& app);
  int run() const;

 private:
  std::vector<std::string> files;
  bool json = false;
};

}  // namespace connector::host
