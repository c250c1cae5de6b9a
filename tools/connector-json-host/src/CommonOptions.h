#pragma once
// What every subcommand of connector-json-host shares: its exit statuses, its usage errors, and
// the options before the subcommand, which choose the plug-in folders and the loader's records.
//
// Exit statuses: kAllWell when all went well; kSomeFailed when some messages or libraries failed
// (a message that did not convert, none at all, a plug-in skipped, no JSON serializer, a problem
// `check` found, a framework that could not be brought up); kUsageError for a usage or input
// error (an unknown option, a bad value, a file or folder that does not exist). Every line of the
// program's own on stderr starts with kProgram.
//
// CommonOptions adds --plugins, --no-default-plugins, --allow-writable-plugins and --log to the
// program's command line. After parsing, applyLog() sets the process-wide log mask that --log
// asks for, and withFramework() starts the framework with the Declarative Services runtime and
// the bundles of the plug-in folders, hands it to a subcommand and turns what escapes the
// subcommand into an exit status. Subcommand is what each subcommand's own type starts from: its
// constructor adds the subcommand to the command line, and chosen() says after parsing whether
// the user named it. Used by one thread.
#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "FrameworkHost.h"
#include "HostLayout.h"

namespace connector::host {

inline constexpr int kAllWell = 0;
inline constexpr int kSomeFailed = 1;
inline constexpr int kUsageError = 2;

inline constexpr const char* kProgram = "connector-json-host";

inline constexpr const char* kNoSerializer =
    "no JSON serializer service; is the bundle qzconnectorjsonactivator in a plug-in folder?";

// Reports `what` (shown escaped) on stderr with the pointer to --help; returns kUsageError.
int usageError(const std::string& what);

class Subcommand {
 public:
  Subcommand(const Subcommand&) = delete;
  Subcommand& operator=(const Subcommand&) = delete;

  bool chosen() const { return subcommand->parsed(); }

 protected:
  Subcommand(CLI::App& app, const std::string& name, const std::string& description)
      : subcommand(app.add_subcommand(name, description)) {}
  ~Subcommand() = default;

  CLI::App* const subcommand;
};

class CommonOptions final {
 public:
  // Adds the options to `app`; its help names `layout`'s plug-in folder as the default one.
  CommonOptions(CLI::App& app, HostLayout layout);
  CommonOptions(const CommonOptions&) = delete;
  CommonOptions& operator=(const CommonOptions&) = delete;

  // kAllWell once the mask is set (or no --log was given); the usage error otherwise.
  int applyLog() const;

  // The status `subcommand` returns for the started framework. A plug-in folder that does not
  // exist is a usage error; a framework that cannot be started, or anything `subcommand` throws,
  // is reported and gives kSomeFailed. The loader's records go to stderr meanwhile.
  int withFramework(const std::function<int(const FrameworkHost&)>& subcommand) const;

 private:
  HostLayout layout;
  std::vector<std::string> pluginFolders;
  bool noDefaultPlugins = false;
  bool allowWritablePlugins = false;
  std::string logSeverities;
  CLI::Option* logOption = nullptr;
};

}  // namespace connector::host
