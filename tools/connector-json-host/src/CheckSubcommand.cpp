/*
 * Binds the arguments of `check` to members that CLI11 fills during parsing, so run() must come
 * after it.
 */
#include "CheckSubcommand.h"

#include <iostream>

#include "CheckCommand.h"
#include "CommonOptions.h"

namespace connector::host {

CheckSubcommand::CheckSubcommand(CLI::App& app)
    : Subcommand(
          app, "check",
          "Report what is wrong with bundle libraries, reading them without loading them; exit "
          "status 1 when a problem is found") {
  subcommand
      ->add_option("LIBRARY", files,
                   "Bundle library to check, or a folder searched for them as --plugins is")
      ->required();
  subcommand->add_flag("--json", json, "The findings as one JSON document");
}

int CheckSubcommand::run() const {
  // runCheck's 0, 1 and 2 equal kAllWell, kSomeFailed and kUsageError, so its result serves
  // unchanged as the exit status.
  return check::runCheck(files, json, std::cout, std::cerr, kProgram);
}

}  // namespace connector::host
