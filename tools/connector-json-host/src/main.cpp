// connector-json-host: a small host process around the JSON bundle. It starts a framework with
// the Declarative Services runtime and the bundles of the plug-in folders, then converts JSON
// messages through the JSON serializer service (`convert`) or shows the deferred services
// (`list`); `check` reads bundle libraries without loading them and starts no framework. Exit
// status: 0 when all went well; 1 when some messages or libraries failed (a message that did not
// convert, none at all, a plug-in skipped, no JSON serializer, a problem `check` found, a
// framework that could not be brought up); 2 for a usage or input error (an unknown option, a
// bad value, a file or folder that does not exist). Every line of the program's own on stderr
// starts with its name.
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <CLI/CLI.hpp>
#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/ServiceReference.h>

#include <connector/json/JsonSerializer.h>
#include <foundation/log/console_sink.h>
#include <foundation/log/severity_mask.h>

#include "BundleCheck.h"
#include "CheckCommand.h"
#include "DeferredComponents.h"
#include "DisplayText.h"
#include "ErrorLines.h"
#include "FileStreams.h"
#include "FrameworkHost.h"
#include "HostLayout.h"
#include "HostOptions.h"
#include "MessageConverter.h"
#include "MessageReader.h"

namespace {

constexpr int kAllConverted = 0;
constexpr int kSomeFailed = 1;
constexpr int kUsageError = 2;

constexpr const char* kProgram = "connector-json-host";

std::string executablePath() {
  std::error_code failed;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failed);
  return failed ? std::string() : self.string();
}

int usageError(const std::string& what) {
  std::cerr << kProgram << ": " << connector::host::displayText(what)
            << "\nRun with --help for more information.\n";
  return kUsageError;
}

bool hasJsonSerializer(const cppmicroservices::BundleContext& frameworkContext) {
  cppmicroservices::BundleContext context = frameworkContext;
  return static_cast<bool>(context.GetServiceReference<connector::json::JsonSerializer>());
}

constexpr const char* kNoSerializer =
    "no JSON serializer service; is the bundle qzconnectorjsonactivator in a plug-in folder?";

void printList(connector::host::DeferredComponents& components,
               const connector::host::FrameworkHost& host, bool json) {
  if (json) {
    connector::host::printComponentsJson(components.all(), hasJsonSerializer(host.context()),
                                         host.skipped(), std::cout);
  } else {
    connector::host::printComponents(components.all(), std::cout);
  }
}

// `list`: a list that shows components which can never activate, or leaves plug-ins out, is
// not a clean result.
int listComponents(const connector::host::FrameworkHost& host, bool json) {
  connector::host::DeferredComponents components(host.context());
  printList(components, host, json);
  int status = kAllConverted;
  if (!hasJsonSerializer(host.context())) {
    std::cerr << kProgram << ": " << kNoSerializer << "\n";
    status = kSomeFailed;
  }
  if (!host.skipped().empty()) {
    std::cerr << kProgram << ": skipped " << host.skipped().size()
              << (host.skipped().size() == 1 ? " library\n" : " libraries\n");
    status = kSomeFailed;
  }
  return status;
}

int convertMessages(const connector::host::FrameworkHost& host, connector::host::InputFile& input,
                    std::size_t maxMessageSize, bool listAfter, bool json) {
  const std::string inputName = connector::host::displayText(input.name());
  cppmicroservices::BundleContext context = host.context();
  connector::host::DeferredComponents components(context);
  std::size_t converted = 0;
  std::size_t failed = 0;
  bool readFailed = false;
  {
    const auto reference = context.GetServiceReference<connector::json::JsonSerializer>();
    std::shared_ptr<connector::json::JsonSerializer> serializer =
        reference ? context.GetService(reference) : nullptr;
    if (!serializer) {
      std::cerr << kProgram << ": " << kNoSerializer << "\n";
      return kSomeFailed;
    }
    connector::host::MessageReader reader(input, maxMessageSize);
    connector::host::ErrorLines problems(std::cerr, kProgram);
    connector::host::MessageConverter converter(components, serializer, std::cout, problems);
    try {
      // A refused write (a full disk, a reader that went away) ends the run at once: the rest
      // would go nowhere.
      while (std::cout) {
        std::optional<connector::host::InputMessage> message = reader.next();
        if (!message) {
          break;
        }
        converter.convert(*message);
      }
    } catch (const connector::host::InputError& e) {
      std::cerr << kProgram << ": " << connector::host::displayText(e.what()) << "\n";
      readFailed = true;
    }
    converted = converter.converted();
    failed = converter.failed();
  }
  if (!std::cout) {
    return kSomeFailed;  // main says why
  }
  if (readFailed && converted + failed == 0) {
    return kSomeFailed;
  }
  if (converted + failed == 0) {
    std::cerr << kProgram << ": no messages in " << inputName << "\n";
  } else {
    std::cerr << kProgram << ": converted " << converted << " of " << converted + failed
              << " messages from " << inputName << "\n";
  }
  if (listAfter) {
    // The document alone on the last line, so that a script finds it after the messages.
    if (!json) {
      std::cout << "\n";
    }
    printList(components, host, json);
  }
  // An empty input fails too: a wrong file or an empty pipe should not pass for success.
  return failed == 0 && converted > 0 && !readFailed ? kAllConverted : kSomeFailed;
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
    const CLI::Option* option = app.get_option_no_throw(word.substr(0, word.find('=')));
    if (option != nullptr && option->get_type_size() != 0 && word.find('=') == std::string::npos) {
      ++i;  // its value
    }
  }
  return "";
}

// Ends the run once everything is written: a write the system refused turns success into
// failure, and a reader that went away ends the program as it ends other tools in a pipe.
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
  std::cerr << kProgram << ": cannot write to standard output: " << std::strerror(error) << "\n";
  return kSomeFailed;
}

}  // namespace

static int runProgram(int argc, char** argv) {
  const connector::host::HostLayout layout =
      connector::host::HostLayout::forExecutable(executablePath());

  CLI::App app{
      "Starts a framework with the Declarative Services runtime and every bundle of the plug-in "
      "folders, and converts JSON messages through the JSON serializer service.",
      kProgram};
  std::vector<std::string> pluginFolders;
  std::string logSeverities;
  bool allowWritablePlugins = false;
  app.add_option("--plugins", pluginFolders,
                 "Another folder to install bundles from, searched recursively, after the "
                 "default folder " +
                     layout.pluginFolder + "; repeatable")
      ->type_name("DIR")
      ->allow_extra_args(false);
  bool noDefaultPlugins = false;
  app.add_flag("--no-default-plugins", noDefaultPlugins,
               "Leave the default plug-in folder out: only the --plugins folders");
  app.add_flag("--allow-writable-plugins", allowWritablePlugins,
               "Load plug-ins that users other than their owner may replace, with a warning");
  CLI::Option* logOption =
      app.add_option("--log", logSeverities,
                     "Show the deferred loader's records on stderr from this level up: error, "
                     "warning, debug or trace (everything); or exactly those of a "
                     "comma-separated list of these names or 0x values, as in QZ_LOG_MASK");
  logOption->type_name("LEVEL");
  app.set_version_flag("-V,--version", std::string(kProgram) + " " + QZ_HOST_VERSION);
  app.footer(
      "Exit status: 0 all went well; 1 some messages or libraries failed; 2 a usage or input "
      "error.");
  app.require_subcommand(1);
  app.fallthrough();

  CLI::App* convert = app.add_subcommand(
      "convert", "Deserialize each JSON message, show what it became and serialize it back");
  std::string file;
  bool listAfter = false;
  convert->add_option("FILE", file,
                      "One JSON object per line, or one JSON array; standard input when absent "
                      "or -");
  CLI::Option* listAfterOption =
      convert->add_flag("--list-after", listAfter, "Then show the deferred services, as list does");
  bool json = false;
  convert
      ->add_flag("--json", json,
                 "With --list-after: the list as one JSON document on the last line")
      ->needs(listAfterOption);
  std::size_t maxMessageSize = connector::host::MessageReader::kDefaultMaxMessageSize;
  convert
      ->add_option("--max-message-size", maxMessageSize,
                   "Longest message (one line, or one array element) read, in bytes; k, m, g "
                   "count 1024s")
      ->type_name("BYTES")
      // Before the size transform, which would take "-1" for the largest size there is.
      ->check(
          [](const std::string& text) {
            return text.find('-') == std::string::npos ? std::string()
                                                       : std::string(
                                                             "expected a size of at "
                                                             "least 1 byte");
          },
          "BYTES")
      ->transform(CLI::AsSizeValue(false))
      ->capture_default_str();
  CLI::App* list = app.add_subcommand(
      "list", "Show the deferred services: bundle, component, declared message types, state");
  list->add_flag("--json", json, "As one JSON document");
  CLI::App* check = app.add_subcommand(
      "check",
      "Report what is wrong with bundle libraries, reading them without loading them; exit "
      "status 1 when a problem is found");
  std::vector<std::string> checkFiles;
  check
      ->add_option("LIBRARY", checkFiles,
                   "Bundle library to check, or a folder searched for them as --plugins is")
      ->required();
  bool checkJson = false;
  check->add_flag("--json", checkJson, "The findings as one JSON document");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const std::string word = firstWord(app, argc, argv);
    const std::vector<CLI::App*> subcommands = app.get_subcommands({});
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
  if (convert->parsed() && convert->get_option("FILE")->count() != 0 && file.empty()) {
    return usageError(
        "convert: the file name is empty (an unset variable?); give a file, or - for standard "
        "input");
  }
  if (convert->parsed() && maxMessageSize == 0) {
    return usageError("--max-message-size: expected a size of at least 1 byte");
  }

  if (logOption->count() != 0) {
    const std::optional<std::uint32_t> mask = connector::host::logMaskFor(logSeverities);
    if (!mask) {
      return usageError("--log " + logSeverities +
                        ": expected a level (error, warning, debug, trace) or a comma-separated "
                        "list of levels and 0x values");
    }
    foundation::log::set_process_mask(*mask);
  }

  if (check->parsed()) {
    // No framework is started: nothing of the libraries may run, and none is needed to read them.
    return connector::host::check::runCheck(checkFiles, checkJson, std::cout, std::cerr, kProgram);
  }

  std::unique_ptr<connector::host::InputFile> input;
  if (convert->parsed() && !file.empty() && file != "-") {
    std::error_code ignored;
    if (std::filesystem::is_directory(file, ignored)) {
      return usageError("cannot read " + file + ": it is a folder");
    }
    try {
      input = std::make_unique<connector::host::InputFile>(file);
    } catch (const connector::host::InputError& e) {
      return usageError(e.what());
    }
  } else {
    input = std::make_unique<connector::host::InputFile>(STDIN_FILENO, "standard input");
  }

  const auto sink = foundation::log::add_console_sink();
  try {
    connector::host::ErrorLines problems(std::cerr, kProgram);
    connector::host::FrameworkHost host(
        layout.declarativeServices,
        connector::host::pluginFoldersFor(pluginFolders, layout.pluginFolder, !noDefaultPlugins),
        problems, allowWritablePlugins);
    if (list->parsed()) {
      return listComponents(host, json);
    }
    return convertMessages(host, *input, maxMessageSize, listAfter, json);
  } catch (const connector::host::HostUsageError& e) {
    return usageError(e.what());
  } catch (const std::exception& e) {
    std::cerr << kProgram << ": " << connector::host::displayText(e.what()) << "\n";
    return kSomeFailed;
  }
}

int main(int argc, char** argv) {
  connector::host::StandardOutput output;
  return finishOutput(output, runProgram(argc, argv));
}
