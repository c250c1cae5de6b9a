/*
 * Runs one conversion from the command line to the exit status. The constructor binds the options
 * to the fields, validate() refuses values that parsing accepts, and run() opens the input and
 * only then starts the framework. Inside the framework, convertMessages() obtains the serializer
 * and convertAll() passes messages one by one from the reader to the converter. The counts that
 * come back decide both the summary on standard error and the status. DeferredComponents is shared
 * by the conversion and the final list, so the list knows which creations failed during the
 * messages.
 */
#include "ConvertSubcommand.h"

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/ServiceReference.h>

#include <connector/json/JsonSerializer.h>

#include "DeferredComponents.h"
#include "DisplayText.h"
#include "ErrorLines.h"
#include "FileStreams.h"
#include "FrameworkHost.h"
#include "ListSubcommand.h"
#include "MessageConverter.h"
#include "MessageReader.h"

namespace connector::host {
namespace {

// The outcome of one pass over the input. A read failure is kept apart from `failed` because it
// belongs to the input and not to one message; converted + failed is the number of messages
// handled.
struct Counts {
  std::size_t converted = 0;
  std::size_t failed = 0;
  bool readFailed = false;
};

// Converts every message of `input` until it ends, cannot be read further, or standard output
// refuses a write (the rest would go nowhere).
Counts convertAll(DeferredComponents& components,
                  const std::shared_ptr<connector::json::JsonSerializer>& serializer,
                  InputFile& input, std::size_t maxMessageSize) {
  Counts counts;
  MessageReader reader(input, maxMessageSize);
  ErrorLines problems(std::cerr, kProgram);
  MessageConverter converter(components, serializer, std::cout, problems);
  try {
    // The stream is tested before each read, so once a write has failed no further message is
    // taken from the input.
    while (std::cout) {
      std::optional<InputMessage> message = reader.next();
      if (!message) {
        break;
      }
      converter.convert(std::move(*message));
    }
  } catch (const InputError& e) {
    // A read error ends the loop but not the function: messages converted before it still count,
    // since the totals are taken from the converter after the try block.
    std::cerr << kProgram << ": " << displayText(e.what()) << "\n";
    counts.readFailed = true;
  }
  counts.converted = converter.converted();
  counts.failed = converter.failed();
  return counts;
}

int convertMessages(const FrameworkHost& host, InputFile& input, std::size_t maxMessageSize,
                    bool listAfter, bool json) {
  const std::string inputName = displayText(input.name());
  cppmicroservices::BundleContext context = host.context();
  // Built before the first message, so that states are compared from the start, and kept outside
  // the block below because the list at the end needs it.
  DeferredComponents components(context);
  Counts counts;
  {
    // The block limits how long the serializer is held: the reference to the service is dropped
    // before the summary and the list. A missing service reference and a null service end in the
    // same error.
    const auto reference = context.GetServiceReference<connector::json::JsonSerializer>();
    std::shared_ptr<connector::json::JsonSerializer> serializer =
        reference ? context.GetService(reference) : nullptr;
    if (!serializer) {
      std::cerr << kProgram << ": " << kNoSerializer << "\n";
      return kSomeFailed;
    }
    counts = convertAll(components, serializer, input, maxMessageSize);
  }
  const std::size_t total = counts.converted + counts.failed;
  if (!std::cout) {
    return kSomeFailed;  // main says why
  }
  // The read error is already on standard error; adding "no messages in" would make an unreadable
  // input look like an empty one.
  if (counts.readFailed && total == 0) {
    return kSomeFailed;
  }
  if (total == 0) {
    std::cerr << kProgram << ": no messages in " << inputName << "\n";
  } else {
    std::cerr << kProgram << ": converted " << counts.converted << " of " << total
              << " messages from " << inputName << "\n";
  }
  if (listAfter) {
    // The document alone on the last line, so that a script finds it after the messages.
    if (!json) {
      std::cout << "\n";
    }
    printDeferredServices(components, host, json, std::cout);
  }
  // With 4 converted and 1 failed the result is kSomeFailed, and so it is with 0 and 0. With 2
  // converted, none failed and the input read to its end it is kAllWell.
  return counts.failed == 0 && counts.converted > 0 && !counts.readFailed ? kAllWell : kSomeFailed;
}

}  // namespace

// maxMessageSize gets its default before the options are added, because capture_default_str()
// copies the field's value at that moment into the help text.
ConvertSubcommand::ConvertSubcommand(CLI::App& app)
    : Subcommand(app, "convert",
                 "Deserialize each JSON message, show what it became and serialize it back"),
      maxMessageSize(MessageReader::kDefaultMaxMessageSize) {
  subcommand->add_option("FILE", file,
                         "One JSON object per line, or one JSON array; standard input when "
                         "absent or -");
  // The option is kept in a variable so that --json can require it; CLI11 then rejects --json
  // given without --list-after.
  CLI::Option* listAfterOption = subcommand->add_flag(
      "--list-after", listAfter, "Then show the deferred services, as list does");
  subcommand
      ->add_flag("--json", json,
                 "With --list-after: the list as one JSON document on the last line")
      ->needs(listAfterOption);
  subcommand
      ->add_option("--max-message-size", maxMessageSize,
                   "Longest message (one line, or one array element) read, in bytes; k, m, g "
                   "count 1024s")
      ->type_name("BYTES")
      // Before the size transform, which would take "-1" for the largest size there is.
      ->check(
          [](const std::string& text) {
            // For CLI11 an empty string means that the value passes, and any other string is the
            // error shown to the user.
            return text.find('-') == std::string::npos
                       ? std::string()
                       : std::string("expected a size of at least 1 byte");
          },
          "BYTES")
      ->transform(CLI::AsSizeValue(false))
      ->capture_default_str();
}

int ConvertSubcommand::validate() const {
  // count() tells a FILE that was given as "" from one that was not given. run() treats both as
  // standard input, so without this test `convert ""` would wait for input on the terminal.
  if (subcommand->get_option("FILE")->count() != 0 && file.empty()) {
    return usageError(
        "convert: the file name is empty (an unset variable?); give a file, or - for standard "
        "input");
  }
  // A 0 has no minus sign and is a valid size to the transform, so it gets this far.
  if (maxMessageSize == 0) {
    return usageError("--max-message-size: expected a size of at least 1 byte");
  }
  return kAllWell;
}

int ConvertSubcommand::run(const CommonOptions& common) const {
  std::unique_ptr<InputFile> input;
  if (!file.empty() && file != "-") {
    std::error_code ignored;
    // The error_code overload does not throw. If the path cannot be examined it returns false, and
    // opening the file below then reports the problem. Folders are refused here because opening
    // one for reading can succeed on Linux, with the failure coming only at the first read.
    if (std::filesystem::is_directory(file, ignored)) {
      return usageError("cannot read " + file + ": it is a folder");
    }
    try {
      input = std::make_unique<InputFile>(file);
    } catch (const InputError& e) {
      return usageError(e.what());
    }
  } else {
    input = std::make_unique<InputFile>(STDIN_FILENO, "standard input");
  }
  // The lambda borrows `input` and the fields by reference, so it must finish before run()
  // returns; the input is owned here and outlives the framework's use of it.
  return common.withFramework([&](const FrameworkHost& host) {
    return convertMessages(host, *input, maxMessageSize, listAfter, json);
  });
}

}  // namespace connector::host
