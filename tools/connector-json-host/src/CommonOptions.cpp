/*
 * Binds the shared options to members that CLI11 fills during parsing, then acts on them:
 * applyLog() turns the log text into the process mask, and withFramework() builds the host from
 * the folder choices and runs a subcommand in it. Both read parsed values, so they must follow
 * parsing. Failures they handle become a line on stderr and an exit status.
 */
#include "CommonOptions.h"

#include <cstdint>
#include <exception>
#include <iostream>
#include <optional>
#include <utility>

#include <foundation/log/console_sink.h>
#include <foundation/log/severity_mask.h>

#include "DisplayText.h"
#include "ErrorLines.h"
#include "HostOptions.h"

namespace connector::host {

int usageError(const std::string& what) {
  std::cerr << kProgram << ": " << displayText(what) << "\nRun with --help for more information.\n";
  return kUsageError;
}

CommonOptions::CommonOptions(CLI::App& app, HostLayout hostLayout) : layout(std::move(hostLayout)) {
  // Without allow_extra_args(false) a vector option would go on taking the words after its first
  // value, the subcommand's name among them.
  app.add_option("--plugins", pluginFolders,
                 "Another folder to install bundles from, searched recursively, after the "
                 "default folder " +
                     layout.pluginFolder + "; repeatable")
      ->type_name("DIR")
      ->allow_extra_args(false);
  app.add_flag("--no-default-plugins", noDefaultPlugins,
               "Leave the default plug-in folder out: only the --plugins folders");
  app.add_flag("--allow-writable-plugins", allowWritablePlugins,
               "Load plug-ins that users other than their owner may replace, with a warning");
  logOption = app.add_option("--log", logSeverities,
                             "Show the deferred loader's records on stderr from this level up: "
                             "error, warning, debug or trace (everything); or exactly those of a "
                             "comma-separated list of these names or 0x values, as in QZ_LOG_MASK");
  logOption->type_name("LEVEL");
}

int CommonOptions::applyLog() const {
  // Without --log the mask stays as the process already has it.
  if (logOption->count() == 0) {
    return kAllWell;
  }
  const std::optional<std::uint32_t> mask = logMaskFor(logSeverities);
  if (!mask) {
    return usageError("--log " + logSeverities +
                      ": expected a level (error, warning, debug, trace) or a comma-separated "
                      "list of levels and 0x values");
  }
  foundation::log::set_process_mask(*mask);
  return kAllWell;
}

int CommonOptions::withFramework(const std::function<int(const FrameworkHost&)>& subcommand) const {
  // Held outside the try block, so it outlives the host and is still there while the framework
  // shuts down.
  const auto sink = foundation::log::add_console_sink();
  try {
    // Declared before the host that is given it, and therefore destroyed after it.
    ErrorLines problems(std::cerr, kProgram);
    const FrameworkHost host(
        layout.declarativeServices,
        pluginFoldersFor(pluginFolders, layout.pluginFolder, !noDefaultPlugins), problems,
        allowWritablePlugins);
    // The host lives just for this call, so the subcommand must not keep the reference.
    return subcommand(host);
  } catch (const HostUsageError& e) {
    // Also reached when the subcommand itself throws HostUsageError; this handler comes before the
    // general one so that the status is 2 and not 1.
    return usageError(e.what());
  } catch (const std::exception& e) {
    std::cerr << kProgram << ": " << displayText(e.what()) << "\n";
    return kSomeFailed;
  }
}

}  // namespace connector::host
