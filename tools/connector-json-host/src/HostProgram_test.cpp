// connector-json-host's command line as a whole, run as a user runs it: usage errors, --help and
// --version, the exit statuses, and output that cannot be written.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "HostCases.h"
#include "HostProcess.h"

namespace connector::host {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(HostProgram, RejectsUsageErrorsWithStatusTwo) {
  struct Case {
    std::vector<std::string> arguments;
    const char* reported;
  };
  const Case cases[] = {
      {{"--frobnicate", "list"}, "--frobnicate"},
      {{}, "subcommand"},
      {{"list", "extra"}, "extra"},
      {{"--plugins", "/nonexistent/plugins", "list"},
       "plug-in folder /nonexistent/plugins does not exist"},
      {{"--plugins", QZ_TEST_SAMPLE_MESSAGES, "list"}, "is not a folder"},
      {{"--log", "verbose", "list"}, "--log verbose: expected a level"},
      {{"--log", "", "list"}, "--log : expected a level"},
      {{"--log", "debug,loud", "list"}, "--log debug,loud: expected a level"},
      {{"convert", "/nonexistent/messages.jsonl"}, "cannot read /nonexistent/messages.jsonl"},
      {{"convert", QZ_TEST_PLUGIN_FOLDER}, "is a folder"},
      {{"convert", ""}, "convert: the file name is empty (an unset variable?)"},
      {{"conver"}, "unknown subcommand conver (expected one of: convert, list, check)"},
      {{"--plugins", QZ_TEST_PLUGIN_FOLDER, "lsit", "x"}, "unknown subcommand lsit"},
      {{"convert", "--max-message-size", "0"}, "--max-message-size: expected a size of at least"},
      {{"convert", "--max-message-size", "lots"}, "--max-message-size"},
      // Taken as a size, it would wrap around to no limit at all.
      {{"convert", "--max-message-size", "-1"}, "--max-message-size: expected a size of at least"},
      {{"convert", "--json"}, "--json requires --list-after"},
      {{"check"}, "LIBRARY is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const HostRun run = runHost(c.arguments);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.reported));
    // CLI11's own errors too: every line of the program's says which program it is.
    EXPECT_EQ(run.err.rfind("connector-json-host: ", 0), 0u) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

// A write that does not reach standard output is a failure, whatever else went well.
TEST(HostProgram, ReportsOutputThatCannotBeWritten) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    ChildStreams streams;
    const char* reported;
  };
  ChildStreams full;
  full.outputPath = "/dev/full";
  ChildStreams closed;
  closed.closeOutput = true;
  const Case cases[] = {
      {"convert into a full disk",
       {"convert", QZ_TEST_SAMPLE_MESSAGES},
       full,
       "cannot write to standard output: No space left on device"},
      {"convert into a closed descriptor",
       {"convert", QZ_TEST_SAMPLE_MESSAGES},
       closed,
       "cannot write to standard output: Bad file descriptor"},
      {"list into a full disk",
       {"list"},
       full,
       "cannot write to standard output: No space left on device"},
      {"help into a full disk",
       {"--help"},
       full,
       "cannot write to standard output: No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HostRun run = runHostWith(c.arguments, c.streams);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.reported));
    EXPECT_THAT(run.err, Not(HasSubstr("converted ")));
  }
}

// `yes MESSAGE | connector-json-host convert | head -1`: once the reader of the output is gone the
// program ends, as other tools in a pipe do (by SIGPIPE), however much input is still to come.
TEST(HostProgram, StopsOnceTheReaderOfItsOutputIsGone) {
  const auto previous = std::signal(SIGPIPE, SIG_IGN);  // the feeder sees EPIPE instead
  int input[2];
  int output[2];
  ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
  close(output[0]);  // nobody will read
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    // Far more than the program needs to see that nobody reads it, and yet finite, so that a
    // program that does not stop fails the test instead of hanging it.
    const std::string line = std::string(kHello) + "\n";
    for (int i = 0; i < 100000 && !stop.load(); ++i) {
      if (write(input[1], line.data(), line.size()) < 0) {
        break;
      }
    }
    close(input[1]);
  });
  ChildStreams streams;
  streams.inputDescriptor = input[0];
  streams.outputDescriptor = output[1];
  const HostRun endless = runHostWith({"convert"}, streams);
  stop.store(true);
  close(input[0]);  // the feeder's blocked write now fails
  feeder.join();

  ChildStreams fromFile;
  ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
  close(output[0]);
  fromFile.outputDescriptor = output[1];
  const HostRun file = runHostWith({"convert", QZ_TEST_SAMPLE_MESSAGES}, fromFile);
  close(output[1]);
  std::signal(SIGPIPE, previous);

  for (const HostRun* run : {&endless, &file}) {
    EXPECT_EQ(run->status, 128 + SIGPIPE) << run->err;
    EXPECT_THAT(run->err, Not(HasSubstr("converted ")));
  }
}

TEST(HostProgram, AnswersHelpAndVersion) {
  const HostRun help = runHost({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("convert"));
  EXPECT_THAT(help.out, HasSubstr("--plugins"));
  EXPECT_THAT(help.out, HasSubstr("Exit status: 0"));
  for (const char* flag : {"--version", "-V"}) {
    const HostRun version = runHost({flag});
    EXPECT_EQ(version.status, 0);
    EXPECT_THAT(version.out, HasSubstr("connector-json-host "));
  }
}

// Every line on stderr that is the program's own names it, whichever part wrote it.
TEST_F(PluginFolders, StartsEveryErrorLineWithTheProgramsName) {
  std::filesystem::copy_file(QZ_TEST_NOT_A_BUNDLE, folder / "libnotabundle.so");
  const HostRun run = runHost({"--plugins", folder.string(), "convert", QZ_TEST_SAMPLE_MESSAGES});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_THAT(run.err, HasSubstr("skipped "));
  EXPECT_THAT(run.err, HasSubstr("line 3: cannot convert it"));
  std::istringstream errLines(run.err);
  for (std::string line; std::getline(errLines, line);) {
    EXPECT_EQ(line.rfind("connector-json-host: ", 0), 0u) << line;
  }
}

}  // namespace
}  // namespace connector::host
