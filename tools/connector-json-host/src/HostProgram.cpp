/*
 * Builds the command line, parses it and passes control to the chosen subcommand, whose status
 * becomes the result. Parse errors go through parseFailure(), which tells a misspelt subcommand
 * from CLI11's own errors and from --help and --version. After a good parse the cheap checks come
 * first: convert's arguments, then the log setting, and then the subcommand's run().
 */
#include "HostProgram.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <CLI/CLI.hpp>

#include "CheckSubcommand.h"
#include "CommonOptions.h"
#include "ConvertSubcommand.h"
#include "HostLayout.h"
#include "ListSubcommand.h"

namespace connector::host {
namespace {

// An unreadable link gives an empty path instead of an exception.
std::string executablePath() {
  std::error_code failed;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failed);
  return failed ? std::string() : self.string();
}

// The first word that is no option and no option's value: what the user meant as a subcommand.
std::string firstWord(const CLI::App& app, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--") {
      return i + 1 < argc ? argv[i + 1] : "";
    }
    if (word.rfind("-", 0) != 0) {
      return word;
    }
    // The name is looked up without any =value. `--plugins /x lsit` skips /x and gives lsit;
    // `--plugins=/x lsit` holds its value in the same word, so nothing more is skipped. A flag has
    // type size 0 and takes no value.
    const CLI::Option* option = app.get_option_no_throw(word.substr(0, word.find('=')));
    if (option != nullptr && option->get_type_size() != 0 && word.find('=') == std::string::npos) {
      ++i;  // its value
    }
  }
  return "";
}

// A misspelt subcommand is named as such, not as the extra argument CLI11 takes it for.
int parseFailure(CLI::App& app, const CLI::ParseError& e, int argc, char** argv) {
  const std::string word = firstWord(app, argc, argv);
  // The empty filter asks for every subcommand added, not just those parsed.
  const std::vector<CLI::App*> subcommands = app.get_subcommands({});
  // With `list extra` the first word is known, so CLI11's message about extra stands.
  if (!word.empty() && !subcommands.empty() &&
      std::none_of(subcommands.begin(), subcommands.end(),
                   [&](const CLI::App* sub) { return sub->check_name(word); })) {
    std::string known;
    for (const CLI::App* sub : subcommands) {
      known += (known.empty() ? "" : ", ") + sub->get_name();
    }
    return usageError("unknown subcommand " + word + " (expected one of: " + known + ")");
  }
  if (e.get_exit_code() == 0) {
    return app.exit(e);  // --help, --version
  }
  return usageError(e.what());
}

}  // namespace

int runProgram(int argc, char** argv) {
  CLI::App app{
      "Starts a framework with the Declarative Services runtime and every bundle of the plug-in "
      "folders, and converts JSON messages through the JSON serializer service.",
      kProgram};
  CommonOptions common(app, HostLayout::forExecutable(executablePath()));
  app.set_version_flag("-V,--version", std::string(kProgram) + " " + QZ_HOST_VERSION);
  // Each subcommand takes the footer and the subcommand limit from the program as it is added.
  app.footer(
      "Exit status: 0 all went well; 1 some messages or libraries failed; 2 a usage or input "
      "error.");
  app.require_subcommand(1);
  // Set before the subcommands are added, since they inherit it: common options may then also
  // follow the subcommand's name.
  app.fallthrough();
  ConvertSubcommand convert(app);
  ListSubcommand list(app);
  CheckSubcommand check(app);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return parseFailure(app, e, argc, argv);
  }
  if (convert.chosen()) {
    if (const int status = convert.validate(); status != kAllWell) {
      return status;
    }
  }
  if (const int status = common.applyLog(); status != kAllWell) {
    return status;
  }
  if (check.chosen()) {
    return check.run();
  }
  if (list.chosen()) {
    return list.run(common);
  }
  // Exactly one subcommand is required, so convert is what remains.
  return convert.run(common);
}

}  // namespace connector::host
