// connector-json-host as a user runs it: the real framework subset, the Declarative Services
// runtime, the JSON bundle and the greeting bundle, in a child process per case.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "HostProcess.h"

namespace connector::host::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::Not;

// Its type is listed as declared under the short name "hello"; messages use the full name
// connector/v1/hello.
constexpr const char* kHello = R"({"type": "connector/v1/hello", "value": {"name": "Ada"}})";
constexpr const char* kFarewell = R"({"type": "greeting/farewell", "value": {"name": "Bo"}})";
constexpr const char* kHelloConverted =
    "connector/v1/hello -> example::greeting::Hello (name: \"Ada\")";
constexpr const char* kFarewellConverted =
    "greeting/farewell -> example::greeting::Farewell (name: \"Bo\")";
constexpr const char* kActivated =
    "activated example::greeting::GreetingService (bundle com_example_greeting)";
constexpr const char* kListedInactive =
    "example::greeting::GreetingService (bundle com_example_greeting): inactive";
// Cannot match the inactive entry by accident, because ": active" does not occur in ": inactive".
constexpr const char* kListedActive =
    "example::greeting::GreetingService (bundle com_example_greeting): active";

// Counts matches that do not overlap, going on behind each one found: "aaaa" holds "aa" twice. The
// piece must not be empty, since the search would then find the same place again and the loop
// would not end.
std::size_t occurrences(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos;
       at = text.find(piece, at + piece.size())) {
    ++count;
  }
  return count;
}

// Ends each part with a line feed, the last one too. An empty part becomes a blank line, and no
// parts give an empty input.
std::string lines(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) {
    text += part + "\n";
  }
  return text;
}

// The sample has five messages, and the third is valid JSON that the hello type refuses. One
// refusal is enough for status 1, although the other four are converted.
TEST(ConnectorJsonHost, ConvertsTheSampleFileAndReportsItsBadLine) {
  const HostRun run = runHost({"convert", QZ_TEST_SAMPLE_MESSAGES});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_THAT(run.out, HasSubstr("line 1: connector/v1/hello -> example::greeting::Hello"));
  EXPECT_THAT(run.out,
              HasSubstr(R"(  back: {"type":"connector/v1/hello","value":{"name":"Ada"}})"));
  EXPECT_THAT(run.out, HasSubstr("line 2: greeting/farewell -> example::greeting::Farewell "
                                 "(name: \"Ada\", until: \"tomorrow\")"));
  EXPECT_THAT(run.err, HasSubstr("line 3: cannot convert it: hello needs a text member \"name\""));
  EXPECT_THAT(run.out, HasSubstr("line 4: connector/v1/hello -> example::greeting::Hello"));
  EXPECT_THAT(run.out, HasSubstr("line 5: greeting/farewell -> example::greeting::Farewell"));
  // Results go to stdout and refusals to stderr, so the label of the bad line must be missing
  // here.
  EXPECT_THAT(run.out, Not(HasSubstr("line 3:")));
  EXPECT_THAT(run.err, HasSubstr("converted 4 of 5 messages"));
}

// The point of deferral: the bundle stays inactive until its first message, which activates it
// exactly once, whichever of its two declared types comes first.
TEST(ConnectorJsonHost, ActivatesTheGreetingBundleAtItsFirstMessageOnly) {
  // This run only lists. It shows that loading the bundle and naming its types does not yet create
  // the service.
  const HostRun before = runHost({"list"});
  EXPECT_EQ(before.status, 0) << before.err;
  EXPECT_THAT(before.out, HasSubstr(kListedInactive));
  // The line end in the piece pins the whole line: a type declared by name alone shows that name,
  // while the one declared with a class shows its C++ type.
  EXPECT_THAT(before.out, HasSubstr("  connector/v1/hello (declared as \"hello\")\n"));
  EXPECT_THAT(before.out, HasSubstr("  greeting/farewell, C++ type example::greeting::Farewell\n"));

  struct Case {
    const char* name;
    std::vector<std::string> input;
    const char* firstConverted;
  };
  // Both inputs hold both types, so a second activation caused by the other type would raise the
  // count to two. The cases differ in which type comes first.
  const Case cases[] = {
      {"plain trigger first", {kHello, kFarewell, kHello}, kHelloConverted},
      {"map trigger first", {kFarewell, kHello, kFarewell}, kFarewellConverted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HostRun run = runHost({"convert", "--list-after"}, lines(c.input));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(occurrences(run.out, kActivated), 1u) << run.out;
    // Both searches run over the same output, so a smaller offset means that the text was written
    // earlier: the activation has to stand before the result of the message that caused it.
    const std::size_t activation = run.out.find(std::string("line 1: ") + kActivated);
    const std::size_t first = run.out.find(std::string("line 1: ") + c.firstConverted);
    EXPECT_NE(activation, std::string::npos) << run.out;
    EXPECT_LT(activation, first) << run.out;
    EXPECT_THAT(run.out, HasSubstr("line 3: "));
    EXPECT_THAT(run.out, HasSubstr(kListedActive));
  }
}

// The unknown type fails its message, hence status 1, but must not wake a service that does not
// handle it. The table printed after the conversion confirms that the state did not change.
TEST(ConnectorJsonHost, StaysInactiveWhenNoGreetingArrives) {
  const HostRun run = runHost({"convert", "--list-after"},
                              lines({R"({"type": "connector/v1/other", "value": {}})"}));
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.out, Not(HasSubstr(kActivated)));
  EXPECT_THAT(run.out, HasSubstr(kListedInactive));
}

TEST(ConnectorJsonHost, ShowsTheLoadersRecordsWithLog) {
  const HostRun quiet = runHost({"convert"}, lines({kHello}));
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_THAT(quiet.err, Not(HasSubstr("[debug]")));

  // The option takes several levels separated by commas. Two hello messages are sent, yet the
  // loading record may appear only once, because the second one finds the service already active.
  const HostRun loud = runHost({"--log", "debug,warning", "convert"}, lines({kHello, kHello}));
  EXPECT_EQ(loud.status, 0) << loud.err;
  EXPECT_EQ(occurrences(loud.err, "Loading example::greeting::GreetingService"), 1u) << loud.err;
  EXPECT_THAT(loud.err, HasSubstr("connector::json::deferred"));
}

// Each bad message is reported with its place in the input; the ones around it still convert.
TEST(ConnectorJsonHost, ReportsBadMessagesAndGoesOn) {
  struct Case {
    const char* name;
    std::string input;
    int status;
    // Pieces that must all be found. The case in which nothing fails uses this for the summary
    // line, which is on stderr as well.
    std::vector<std::string> reported;   // on stderr
    // Labels only; the loop below adds the type name and the arrow.
    std::vector<std::string> converted;  // on stdout
  };
  const Case cases[] = {
      {"malformed JSON",
       lines({kHello, R"({"type": "connector/v1/hello", "value": )", kFarewell}),
       1,
       {"line 2: malformed JSON"},
       {"line 1: ", "line 3: "}},
      {"unknown type",
       lines({kHello, R"({"type": "connector/v1/unknown", "value": {}})", kFarewell}),
       1,
       {"line 2: cannot convert it: ", "'connector/v1/unknown'"},
       {"line 1: ", "line 3: "}},
      {"missing type field",
       lines({kHello, R"({"value": {"name": "Ada"}})", kFarewell}),
       1,
       {"line 2: cannot convert it: ", "\"type\""},
       {"line 1: ", "line 3: "}},
      {"not an object",
       lines({kHello, "42", kFarewell}),
       1,
       {"line 2: expected a JSON object"},
       {"line 1: ", "line 3: "}},
      {"array on a later line",
       lines({kHello, "[1, 2]", kFarewell}),
       1,
       {"line 2: expected a JSON object, found an array"},
       {"line 1: ", "line 3: "}},
      {"blank lines keep their numbers",
       "\n" + lines({kHello, "", kFarewell}),
       0,
       {"converted 2 of 2 messages"},
       {"line 2: ", "line 4: "}},
      {"empty input", "", 1, {"no messages in standard input"}, {}},
      {"only blank lines", "\n  \n\n", 1, {"no messages in standard input"}, {}},
      {"array",
       std::string("[") + kHello + ",\n 7,\n" + kFarewell + "]",
       1,
       {"element 2: expected a JSON object, found a number"},
       {"element 1: ", "element 3: "}},
      {"malformed array",
       std::string("[") + kHello + ",",
       1,
       {"the input: malformed JSON array"},
       {}},
      {"empty array", "[]", 1, {"no messages in standard input"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HostRun run = runHost({"convert"}, c.input);
    EXPECT_EQ(run.status, c.status) << run.err;
    for (const std::string& piece : c.reported) {
      EXPECT_THAT(run.err, HasSubstr(piece));
    }
    for (const std::string& piece : c.converted) {
      // The table does not say which of the two good types stands behind a label, so either is
      // accepted.
      EXPECT_THAT(run.out, AnyOf(HasSubstr(piece + "connector/v1/hello ->"),
                                 HasSubstr(piece + "greeting/farewell ->")));
    }
    // The C++ runtime writes this word when an exception leaves the program uncaught; a bad
    // message must be handled before it comes to that.
    EXPECT_THAT(run.err, Not(HasSubstr("terminate")));
  }
}

// Status 2 is kept apart from status 1, which stands for a run that started properly and then
// failed in part or whole. A script can so tell a wrong command line from bad data.
TEST(ConnectorJsonHost, RejectsUsageErrorsWithStatusTwo) {
  struct Case {
    std::vector<std::string> arguments;
    const char* reported;
  };
  // A misspelt subcommand is named even when more arguments follow it, as in "lsit x". A folder
  // given as the file of convert is a usage error with status 2; the same folder as standard input
  // is a failed read with status 1, see ReportsInputThatCannotBeRead.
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
    // These cases have no name, so a failure is identified by its arguments.
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const HostRun run = runHost(c.arguments);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.reported));
    // CLI11's own errors too: every line of the program's says which program it is.
    EXPECT_EQ(run.err.rfind("connector-json-host: ", 0), 0u) << run.err;
    // Nothing may reach stdout, so a program reading from the pipe does not take an error text for
    // a result.
    EXPECT_EQ(run.out, "");
  }
}

// A write that does not reach standard output is a failure, whatever else went well.
TEST(ConnectorJsonHost, ReportsOutputThatCannotBeWritten) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    ChildStreams streams;
    const char* reported;
  };
  // On Linux, /dev/full accepts being opened and refuses each write with ENOSPC, which is how a
  // full disk looks to the program.
  ChildStreams full;
  full.outputPath = "/dev/full";
  // Here the program starts without a descriptor for standard output, and the write fails with
  // EBADF.
  ChildStreams closed;
  closed.closeOutput = true;
  // The sample has a bad line and would give status 1 anyway. The list and help cases are the ones
  // that show a success being turned into a failure, which finishOutput in main.cpp does for each
  // subcommand alike.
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
    // The summary would claim a success that nobody received, so it has to be left out.
    EXPECT_THAT(run.err, Not(HasSubstr("converted ")));
  }
}

// `yes MESSAGE | connector-json-host convert | head -1`: once the reader of the output is gone the
// program ends, as other tools in a pipe do (by SIGPIPE), however much input is still to come.
TEST(ConnectorJsonHost, StopsOnceTheReaderOfItsOutputIsGone) {
  // The disposition belongs to the whole test process, so the previous one is kept and put back
  // after both runs.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);  // the feeder sees EPIPE instead
  int input[2];
  int output[2];
  // Close-on-exec keeps the child from inheriting stray copies of the pipe ends. If it held the
  // write end of its own input, it would count as a writer and could not see the end of that
  // input.
  ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
  close(output[0]);  // nobody will read
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    // Far more than the program needs to see that nobody reads it, and yet finite, so that a
    // program that does not stop fails the test instead of hanging it.
    const std::string line = std::string(kHello) + "\n";
    // A line has 57 bytes, so the feeder offers up to 5.7 million bytes, much more than a pipe
    // holds. It therefore blocks as soon as the program stops reading.
    for (int i = 0; i < 100000 && !stop.load(); ++i) {
      if (write(input[1], line.data(), line.size()) < 0) {
        break;
      }
    }
    // Tells the program that its input has ended, in case it has read all that was offered.
    close(input[1]);
  });
  ChildStreams streams;
  streams.inputDescriptor = input[0];
  streams.outputDescriptor = output[1];
  const HostRun endless = runHostWith({"convert"}, streams);
  // The order matters. The flag alone does not wake a feeder that is blocked in write(); closing
  // the last read end makes that write fail with EPIPE, since the signal is ignored. Only then is
  // it certain that join() returns.
  stop.store(true);
  close(input[0]);  // the feeder's blocked write now fails
  feeder.join();

  // The second run reads a short file, so its input ends by itself. The missing reader must be
  // noticed there too and must end the program in the same way.
  ChildStreams fromFile;
  ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
  close(output[0]);
  fromFile.outputDescriptor = output[1];
  const HostRun file = runHostWith({"convert", QZ_TEST_SAMPLE_MESSAGES}, fromFile);
  close(output[1]);
  std::signal(SIGPIPE, previous);

  for (const HostRun* run : {&endless, &file}) {
    // A death by signal is reported as 128 plus the signal's number, as shells do: 141 for
    // SIGPIPE, which is 13. An ordinary exit with status 1 would mean that main only printed its
    // error.
    EXPECT_EQ(run->status, 128 + SIGPIPE) << run->err;
    EXPECT_THAT(run->err, Not(HasSubstr("converted ")));
  }
}

// A read the system refuses is reported as such, not as an empty or a malformed input.
TEST(ConnectorJsonHost, ReportsInputThatCannotBeRead) {
  // A folder can be opened for reading, but read() on it fails with EISDIR. The error therefore
  // shows up only when the first bytes are asked for, after the command line has been accepted.
  ChildStreams folder;
  folder.inputPath = "/";
  const HostRun fromFolder = runHostWith({"convert"}, folder);
  EXPECT_EQ(fromFolder.status, 1);
  EXPECT_THAT(fromFolder.err, HasSubstr("cannot read standard input: Is a directory"));
  // An unreadable input must not look like one that was read to its end and held nothing.
  EXPECT_THAT(fromFolder.err, Not(HasSubstr("no messages")));

  // Endless and without a line end: bounded by the message size limit, not by memory.
  const HostRun zeros = runHostWith({"convert", "/dev/zero"}, {});
  EXPECT_EQ(zeros.status, 1);
  EXPECT_THAT(zeros.err, HasSubstr("line 1: the message is longer than 4194304 bytes, the limit "
                                   "(--max-message-size); the rest of the input is not read"));
}

TEST(ConnectorJsonHost, LimitsTheSizeOfAMessage) {
  // The rest of the message has 53 bytes, so the long one comes to 353. That is above the limit of
  // 200 and below 1k, while kHello with its 56 bytes fits both.
  const std::string longName(300, 'x');
  const std::string longHello =
      R"({"type": "connector/v1/hello", "value": {"name": ")" + longName + R"("}})";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string input;
    int status;
    std::string reported;
    std::vector<std::string> converted;
    // Labels that may appear on neither stream: behind an oversized message nothing is converted
    // and nothing is reported.
    std::vector<std::string> notConverted;
  };
  // In the first two cases a good message follows the long one. It must stay unread, unlike after
  // a malformed message, where the reading goes on. The third case sends the same long message
  // under a larger limit and expects success.
  const Case cases[] = {
      {"a line over the limit ends the reading",
       {"convert", "--max-message-size", "200"},
       lines({kHello, longHello, kHello}),
       1,
       "line 2: the message is longer than 200 bytes, the limit (--max-message-size)",
       {"line 1: "},
       {"line 3: "}},
      {"an element over the limit ends the reading",
       {"convert", "--max-message-size", "200"},
       "[" + std::string(kHello) + ",\n" + longHello + ",\n" + kHello + "]",
       1,
       "element 2: the message is longer than 200 bytes",
       {"element 1: "},
       {"element 3: "}},
      {"a limit in kilobytes",
       {"convert", "--max-message-size", "1k"},
       lines({kHello, longHello}),
       0,
       "converted 2 of 2",
       {"line 1: ", "line 2: "},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HostRun run = runHost(c.arguments, c.input);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.reported));
    for (const std::string& label : c.converted) {
      EXPECT_THAT(run.out, HasSubstr(label + "connector/v1/hello ->"));
    }
    for (const std::string& label : c.notConverted) {
      EXPECT_THAT(run.out + run.err, Not(HasSubstr(label)));
    }
  }
}

// A number is kept exactly or refused by name; never read as another one.
TEST(ConnectorJsonHost, RefusesIntegersPastSixtyFourBits) {
  // Puts the number in a member that the hello type does not need. The accepted numbers below show
  // that the extra member does no harm, so a refusal can only come from the number.
  const auto hello = [](const std::string& number) {
    return R"({"type": "connector/v1/hello", "value": {"name": "Ada", "n": )" + number + "}}";
  };
  // The first two are 2^64 and 2^64 + 1, which would wrap around to 0 and 1 in an unsigned 64-bit
  // integer. The third is one below the smallest signed value, and the last has as many digits as
  // 2^64 but is larger.
  const char* const refused[] = {"18446744073709551616", "18446744073709551617",
                                 "-9223372036854775809", "99999999999999999999"};
  for (const char* number : refused) {
    SCOPED_TRACE(number);
    const HostRun run = runHost({"convert"}, lines({hello(number)}));
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr(std::string("line 1: the integer ") + number +
                                   " does not fit in 64 bits"));
  }
  // The largest unsigned and the smallest signed 64-bit value, 2^64 - 1 and -2^63, are the last
  // ones that must still be accepted.
  const HostRun edges =
      runHost({"convert"}, lines({hello("18446744073709551615"), hello("-9223372036854775808")}));
  EXPECT_EQ(edges.status, 0) << edges.err;
}

TEST(ConnectorJsonHost, AcceptsAByteOrderMark) {
  const std::string bom = "\xef\xbb\xbf";
  // The underscore is needed: a variable named lines would hide the function lines() in its own
  // initializer.
  const HostRun lines_ = runHost({"convert"}, bom + lines({kHello, kFarewell}));
  EXPECT_EQ(lines_.status, 0) << lines_.err;
  EXPECT_THAT(lines_.out, HasSubstr(std::string("line 1: ") + kHelloConverted));
  // The '[' is the fourth byte here. The label "element 1" shows that the array form is still
  // recognised behind the mark.
  const HostRun array = runHost({"convert"}, bom + "[" + kHello + "]");
  EXPECT_EQ(array.status, 0) << array.err;
  EXPECT_THAT(array.out, HasSubstr(std::string("element 1: ") + kHelloConverted));
}

// Walks the text one character at a time and returns false at the first byte that does not fit.
// The line feed is the only control character allowed; a tab, an ESC or a DEL fails. Beyond ASCII
// it checks the structure, a lead byte with the right number of continuation bytes, and not which
// character they encode. An empty text passes.
bool validUtf8WithoutControls(const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      if ((byte < 0x20 && byte != '\n') || byte == 0x7f) {
        return false;
      }
      ++at;
      continue;
    }
    // The lead byte gives the length: 0xe2 of the euro sign means three bytes. The range 0x80 to
    // 0xbf holds continuation bytes, which cannot start a character, and 0xc0 and 0xc1 could only
    // start overlong forms, so these all give 0.
    const std::size_t length = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc2 ? 2 : 0;
    // A text that ends inside a character fails here, before the loop below would read past its
    // end: with only 0xe2 0x82 left, at + 3 exceeds the size.
    if (length == 0 || at + length > text.size()) {
      return false;
    }
    for (std::size_t i = 1; i < length; ++i) {
      // Continuation bytes have the form 10xxxxxx, so the two top bits must be exactly 10.
      if ((static_cast<unsigned char>(text[at + i]) & 0xc0) != 0x80) {
        return false;
      }
    }
    at += length;
  }
  return true;
}

// What the program prints for a person holds no raw control character and no broken character,
// whatever the messages held, and names what they named in full.
TEST(ConnectorJsonHost, ShowsMessageTextEscaped) {
  // 70 signs of three bytes each make 210 bytes, long enough for the summary to be shortened.
  std::string euros;
  for (int i = 0; i < 70; ++i) {
    euros += "\xe2\x82\xac";
  }
  struct Case {
    const char* name;
    std::string input;
    std::string shown;  // on stdout or stderr
  };
  const Case cases[] = {
      {"terminal controls in a summary",
       lines({R"({"type": "connector/v1/hello", "value": {"name": "\u001b]0;owned\u0007\r"}})"}),
       R"((name: "\e]0;owned\x07\r"))"},
      {"a summary cut inside a character",
       lines({R"({"type": "connector/v1/hello", "value": {"name": ")" + euros + R"("}})"}),
       "(name: \"" + euros.substr(0, 3 * 50) + "...)"},
      {"a NUL inside a type name",
       lines({R"({"type": "connector/v1/hello\u0000x", "value": {"name": "Ada"}})"}),
       R"(no message type registered under the name 'connector/v1/hello\x00x')"},
      {"control characters in a type name", lines({R"({"type": "\u001b[2J", "value": {}})"}),
       R"('\x1b[2J')"},
      {"a raw byte in a truncated array", "[" + std::string(kHello) + ", {\"a\": \xff",
       "the input: malformed JSON array: the input ends inside element 2"},
      {"a raw byte in a malformed line", lines({"{\"a\xff\x1b\": }"}), "line 1: malformed JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HostRun run = runHost({"convert"}, c.input);
    // The cases differ in the stream that shows the text, so both are searched together; the
    // checks for control characters then take each stream by itself.
    EXPECT_THAT(run.out + run.err, HasSubstr(c.shown));
    EXPECT_TRUE(validUtf8WithoutControls(run.out)) << run.out;
    EXPECT_TRUE(validUtf8WithoutControls(run.err)) << run.err;
  }
}

// Both are answers the user asked for, so they go to stdout with status 0, in contrast to the
// usage errors, which leave stdout empty.
TEST(ConnectorJsonHost, AnswersHelpAndVersion) {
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

// Gives each test an empty scratch folder of its own and removes it afterwards. Tests fill it with
// links to built bundles or with files that must be skipped, and pass it to the program with
// --plugins. Most add --no-default-plugins, so that only what they placed there is loaded.
class PluginFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X in place, so the string must be writable and holds the real name
    // only after the call.
    std::string pattern = (fs::temp_directory_path() / "qzplugins.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder = pattern;
  }
  void TearDown() override {
    // The overload with an error code does not throw, so a failed clean-up does not fail the test.
    // Links are removed as links; the build's bundles behind them stay.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  // Links every bundle of the build's plug-in folder into the scratch folder.
  void linkBuiltBundles() {
    // create_symlink throws when the name is taken, so files that a test adds must not be named
    // like one of the build's bundles.
    for (const auto& entry : fs::directory_iterator(QZ_TEST_PLUGIN_FOLDER)) {
      fs::create_symlink(entry.path(), folder / entry.path().filename());
    }
  }
  fs::path folder;
};

// The odd library lies in a subfolder, so its being named at all shows that the search goes below
// the given folder. A skipped library leaves the status of convert at 0 as long as the messages
// are converted.
TEST_F(PluginFolders, SkipsASharedLibraryThatIsNotABundle) {
  linkBuiltBundles();
  fs::create_directory(folder / "more");
  fs::copy_file(QZ_TEST_NOT_A_BUNDLE, folder / "more" / "libnotabundle.so");
  const HostRun run =
      runHost({"--no-default-plugins", "--plugins", folder.string(), "convert"}, lines({kHello}));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("skipped " + (folder / "more" / "libnotabundle.so").string() +
                                 ": cannot install it as a bundle"));
  EXPECT_THAT(run.out, HasSubstr(std::string("line 1: ") + kHelloConverted));
}

// Neither folder is enough alone: one has the greeting bundle, the other the rest of the build's
// plug-ins, including the JSON bundle. The activation shows that the second --plugins adds to the
// first instead of replacing it.
TEST_F(PluginFolders, TakesBundlesFromEveryFolderGiven) {
  fs::create_directory(folder / "json");
  fs::create_directory(folder / "greeting");
  for (const auto& entry : fs::directory_iterator(QZ_TEST_PLUGIN_FOLDER)) {
    const bool greeting = entry.path().filename() == "libgreeting.so";
    fs::create_symlink(entry.path(),
                       folder / (greeting ? "greeting" : "json") / entry.path().filename());
  }
  const HostRun run = runHost({"--no-default-plugins", "--plugins", (folder / "json").string(),
                               "--plugins", (folder / "greeting").string(), "convert"},
                              lines({kHello}));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr(kActivated));
}

// A program that is not the build tree's finds the runtime and the plug-ins relative to itself,
// as a copied installation does, and searches the plug-in folder's subfolders.
TEST_F(PluginFolders, RunsFromAnInstalledLayout) {
  // The plug-ins lie one level below the folder that the program must find by itself, in
  // connector/json, so the default folder has to be searched recursively as well.
  const fs::path plugins = folder / "bin" / "linux64" / "connector_plugins";
  fs::create_directories(plugins / "connector" / "json");
  // The runtime where an installation of the embedded framework keeps it.
  const fs::path runtime = folder / "lib" / "connector_json_activator";
  fs::create_directories(runtime);
  // Copied and not linked, so that the program's own path really lies in the scratch folder and
  // does not lead back to the build tree.
  fs::copy_file(QZ_TEST_HOST, folder / "bin" / "connector-json-host");
  fs::create_symlink(QZ_TEST_DECLARATIVE_SERVICES,
                     runtime / fs::path(QZ_TEST_DECLARATIVE_SERVICES).filename());
  for (const auto& entry : fs::directory_iterator(QZ_TEST_PLUGIN_FOLDER)) {
    fs::create_symlink(entry.path(), plugins / "connector" / "json" / entry.path().filename());
  }
  const std::string installed = (folder / "bin" / "connector-json-host").string();
  // Help names the default folder worked out from the program's place, which tells a wrong path
  // apart from a plug-in that fails to load. The second run then uses that folder without any
  // --plugins.
  const HostRun help = runHostAt(installed, {"--help"});
  EXPECT_THAT(help.out, HasSubstr("default folder " + plugins.string()));
  const HostRun run = runHostAt(installed, {"convert"}, lines({kHello}));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr(kActivated));
}

// A library linked against another build of the framework is refused before any of its code
// runs; the other bundles work.
TEST_F(PluginFolders, RefusesALibraryBuiltAgainstAnotherFramework) {
  linkBuiltBundles();
  const fs::path foreign = folder / "libforeign.so";
  // Placed beside the working bundles, so that the same run shows both the refusal and an
  // unaffected conversion.
  fs::copy_file(std::string(QZ_TEST_CHECK_CASES) + "/libcheck_otherframework.so", foreign);
  const HostRun run =
      runHost({"--no-default-plugins", "--plugins", folder.string(), "convert"}, lines({kHello}));
  // For convert the refused library is only a message on stderr. The list of the same folder below
  // ends with status 1.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("skipped " + foreign.string() +
                                 ": it was built against another CppMicroServices build: it "
                                 "needs libCppMicroServices.so.0"));
  EXPECT_THAT(run.err, HasSubstr("second copy of the framework"));
  EXPECT_THAT(run.out, HasSubstr(std::string("line 1: ") + kHelloConverted));

  // A list that leaves a library out is no clean list; the document says which and why.
  const HostRun list =
      runHost({"--no-default-plugins", "--plugins", folder.string(), "list", "--json"});
  EXPECT_EQ(list.status, 1) << list.err;
  EXPECT_THAT(list.out, HasSubstr(R"("skipped":[{"library":")" + foreign.string() +
                                  R"(","reason":"it was built against another CppMicroServices )"
                                  R"(build: it needs libCppMicroServices.so.0)"));
  EXPECT_THAT(list.err, HasSubstr("connector-json-host: skipped 1 library"));
}

// The factories qz_add_bundle generates from a manifest create a component both ways: one
// that finds the serializer through its bundle context, and one whose references are injected
// through its constructor and bound dynamically (it refuses to register its type otherwise).
TEST_F(PluginFolders, RunsABundleWhoseEntryPointsAreGenerated) {
  // The default folder stays in use here and supplies the JSON bundle; the scratch folder holds
  // only the generated one.
  fs::create_symlink(QZ_TEST_GENERATED_BUNDLE, folder / "libgenerated.so");
  const HostRun run = runHost({"--plugins", folder.string(), "convert"},
                              lines({R"({"type": "generated/context", "value": {}})",
                                     R"({"type": "generated/injected", "value": {}})"}));
  EXPECT_EQ(run.status, 0) << run.err;
  // The piece spans a line end: the activation must be followed directly by the result of the same
  // message, with nothing written in between.
  EXPECT_THAT(run.out, HasSubstr("line 1: activated generated::FromContext (bundle "
                                 "qz_host_test_generated)\nline 1: generated/context -> "));
  EXPECT_THAT(run.out, HasSubstr("line 2: activated generated::Injected (bundle "
                                 "qz_host_test_generated)\nline 2: generated/injected -> "));
}

// --plugins adds to the default folder, so an author's own folder comes with the JSON bundle;
// without the default folder the component shows what it lacks.
TEST_F(PluginFolders, AddsTheGivenFoldersToTheDefaultOne) {
  // Only this bundle is in the scratch folder, so the serializer it needs can come from nowhere
  // but the default folder.
  fs::create_symlink(QZ_TEST_TWINS_BUNDLE, folder / "libtwins.so");
  const HostRun added = runHost({"--plugins", folder.string(), "convert"},
                                lines({R"({"type": "connector/v1/alpha", "value": {}})"}));
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_THAT(added.out, HasSubstr("line 1: activated twins::Alpha (bundle qz_host_test_twins)"));

  // The same folder without the default one: the component is still listed, as unsatisfied and
  // with the reference it lacks, and the missing serializer makes the list fail.
  const HostRun alone = runHost({"--no-default-plugins", "--plugins", folder.string(), "list"});
  EXPECT_EQ(alone.status, 1) << alone.err;
  EXPECT_THAT(alone.out,
              HasSubstr("twins::Alpha (bundle qz_host_test_twins): unsatisfied\n"
                        "  lacks reference JsonSerializer (connector::json::JsonSerializer)\n"));
  EXPECT_THAT(alone.err, HasSubstr("connector-json-host: no JSON serializer service"));
  const HostRun json =
      runHost({"--no-default-plugins", "--plugins", folder.string(), "list", "--json"});
  EXPECT_EQ(json.status, 1) << json.err;
  EXPECT_THAT(json.out, HasSubstr(R"({"version":1,"jsonSerializer":false,)"));
  // The raw string needs the delimiter x because its text contains )" itself, which would end a
  // plain one.
  EXPECT_THAT(
      json.out,
      HasSubstr(
          R"x("state":"unsatisfied","missingReferences":["JsonSerializer (connector::json::JsonSerializer)"])x"));
}

// A message the serializer refuses before it reaches the type's placeholder asks for no
// service: nothing was created, so nothing failed, and the next good message activates.
TEST(ConnectorJsonHost, ShowsNoFailedCreationWhereNoneWasTried) {
  // Both messages name a known type and fail on their value, which is missing in one and no object
  // in the other. This sets them apart from an unknown type name.
  for (const char* refused :
       {R"({"type": "greeting/farewell"})", R"({"type": "greeting/farewell", "value": 3})"}) {
    SCOPED_TRACE(refused);
    const HostRun run = runHost({"convert", "--list-after", "--json"}, lines({refused, kFarewell}));
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr("connector-json-host: line 1: cannot convert it: "));
    EXPECT_THAT(run.err, Not(HasSubstr("could not activate")));
    EXPECT_THAT(run.out, HasSubstr(std::string("line 2: ") + kActivated));
    EXPECT_THAT(run.out, HasSubstr(R"("state":"active")"));
    EXPECT_THAT(run.out, Not(HasSubstr(R"("state":"failed")")));
  }
}

// Every line on stderr that is the program's own names it, whichever part wrote it.
TEST_F(PluginFolders, StartsEveryErrorLineWithTheProgramsName) {
  fs::copy_file(QZ_TEST_NOT_A_BUNDLE, folder / "libnotabundle.so");
  const HostRun run = runHost({"--plugins", folder.string(), "convert", QZ_TEST_SAMPLE_MESSAGES});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_THAT(run.err, HasSubstr("skipped "));
  EXPECT_THAT(run.err, HasSubstr("line 3: cannot convert it"));
  std::istringstream errLines(run.err);
  for (std::string line; std::getline(errLines, line);) {
    // rfind with position 0 can only match at the very start, so this tests for a prefix. An empty
    // line would fail as well.
    EXPECT_EQ(line.rfind("connector-json-host: ", 0), 0u) << line;
  }
}

// One library with two delayed components, Alpha and Beta, and a third, Broken, whose creation
// throws: the states shown are the runtime's, each activation is named by the message that
// caused it, and a failed creation is shown as such.
class TwoComponentBundle : public PluginFolders {
 protected:
  // The base class creates the folder, so it has to run before anything is linked into it. The
  // build's bundles come along because the twins need the JSON serializer.
  void SetUp() override {
    PluginFolders::SetUp();
    linkBuiltBundles();
    fs::create_symlink(QZ_TEST_TWINS_BUNDLE, folder / "libtwins.so");
  }
  // Puts the plug-in options in front, so a test passes just the subcommand and its own options.
  // The default folder is left out because its bundles are already linked into the scratch folder.
  HostRun run(std::vector<std::string> arguments, const std::string& input = {}) {
    arguments.insert(arguments.begin(), {"--no-default-plugins", "--plugins", folder.string()});
    return runHost(arguments, input);
  }
};

// Alpha is declared by the short name "alpha" and is sent under the full name, like hello; Beta
// and Broken are declared by the names used here.
constexpr const char* kAlpha = R"({"type": "connector/v1/alpha", "value": {}})";
constexpr const char* kBeta = R"({"type": "twins/beta", "value": {}})";
constexpr const char* kBroken = R"({"type": "twins/broken", "value": {}})";

// The heading line of one component in the text list. The line end is part of it, so the state
// must be the last thing on the line.
std::string listed(const std::string& component, const std::string& state) {
  return component + " (bundle qz_host_test_twins): " + state + "\n";
}

// One component of the JSON list, with ID where the number stands, so it matches only text that
// went through withoutBundleIds. The types are passed as finished JSON, and the list of missing
// references is fixed as empty, so an unsatisfied component cannot be described with it.
std::string jsonEntry(const std::string& component, const std::string& state,
                      const std::string& types) {
  return R"({"component":")" + component + R"(","bundle":"qz_host_test_twins","bundleId":)" + "ID" +
         R"(,"state":")" + state + R"(","missingReferences":[],"types":)" + types + "}";
}

// The bundle id depends on the installation order; the rest of the shape is fixed.
std::string withoutBundleIds(std::string text) {
  const std::string key = "\"bundleId\":";
  // Each round starts one character behind the last key found, so it moves on to the next entry.
  // "bundleId":12, becomes "bundleId":ID, and the text around it is kept.
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    const std::size_t digits = at + key.size();
    // Gives npos when the digits end the text; the length is then very large, and replace() cuts
    // it down to what is left.
    const std::size_t end = text.find_first_not_of("0123456789", digits);
    text.replace(digits, end - digits, "ID");
  }
  return text;
}

TEST_F(TwoComponentBundle, ListsEachComponentWithTheRuntimesState) {
  const HostRun list = run({"list"});
  EXPECT_EQ(list.status, 0) << list.err;
  // With the folder filled as in SetUp, nothing is skipped and nothing may be reported, so even a
  // harmless extra line fails this.
  EXPECT_EQ(list.err, "");
  // One connected piece, so it also fixes that the three components follow one another in this
  // order, each with its types directly below its heading.
  EXPECT_THAT(list.out, HasSubstr(listed("twins::Alpha", "inactive") +
                                  "  connector/v1/alpha (declared as \"alpha\")\n" +
                                  listed("twins::Beta", "inactive") +
                                  "  twins/beta, C++ type twins::BetaMessage\n" +
                                  listed("twins::Broken", "inactive") + "  twins/broken\n"));
  EXPECT_THAT(list.out, HasSubstr(kListedInactive));

  const HostRun json = run({"list", "--json"});
  EXPECT_EQ(json.status, 0) << json.err;
  // The document must be a single line, so that a caller can read it as one record.
  EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 1) << json.out;
  const std::string shape = withoutBundleIds(json.out);
  EXPECT_EQ(shape.rfind(R"({"version":1,"jsonSerializer":true,"components":[)", 0), 0u) << json.out;
  // The list of skipped libraries is present even when it is empty, and it closes the document.
  EXPECT_THAT(shape, HasSubstr(R"(],"skipped":[]})"));
  // A type without a C++ class has null there instead of leaving the member out. The declared name
  // is given in both entries, also where it equals the full name.
  EXPECT_THAT(
      shape,
      HasSubstr(
          jsonEntry("twins::Alpha", "inactive",
                    R"([{"name":"connector/v1/alpha","declared":"alpha","class":null}])") +
          "," +
          jsonEntry(
              "twins::Beta", "inactive",
              R"([{"name":"twins/beta","declared":"twins/beta","class":"twins::BetaMessage"}])")));
}

// Each case runs convert with the table at the end, so it checks two views of the same events: the
// lines written during the conversion and the states afterwards.
TEST_F(TwoComponentBundle, NamesEachActivationAtTheMessageThatCausedIt) {
  struct Case {
    const char* name;
    std::vector<std::string> input;
    int status;
    std::vector<std::string> activated;     // on stdout, in this order
    std::vector<std::string> notActivated;  // components that must not be named
    std::vector<std::string> failed;        // on stderr
    std::vector<std::string> states;        // of the table after the messages
  };
  // Without a label; the cases add the line number of the message that has to cause the
  // activation.
  const std::string alphaLine = "activated twins::Alpha (bundle qz_host_test_twins)";
  const std::string betaLine = "activated twins::Beta (bundle qz_host_test_twins)";
  const std::string brokenLine =
      "could not activate twins::Broken (bundle qz_host_test_twins): its creation failed";
  const Case cases[] = {
      {"first component alone",
       {kAlpha, kAlpha},
       0,
       {"line 1: " + alphaLine},
       {"twins::Beta", "twins::Broken"},
       {},
       {listed("twins::Alpha", "active"), listed("twins::Beta", "inactive")}},
      {"second component later",
       {kAlpha, kAlpha, kBeta},
       0,
       {"line 1: " + alphaLine, "line 3: " + betaLine},
       {"twins::Broken"},
       {},
       {listed("twins::Alpha", "active"), listed("twins::Beta", "active")}},
      {"second component first",
       {kBeta},
       0,
       {"line 1: " + betaLine},
       {"twins::Alpha"},
       {},
       {listed("twins::Alpha", "inactive"), listed("twins::Beta", "active")}},
      {"creation that fails",
       {kBroken, kAlpha, kBroken},
       1,
       {"line 2: " + alphaLine},
       {"activated twins::Broken"},
       {"line 1: " + brokenLine},
       {listed("twins::Alpha", "active"), listed("twins::Broken", "failed")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HostRun result = run({"convert", "--list-after"}, lines(c.input));
    EXPECT_EQ(result.status, c.status) << result.err;
    // Holds the offset of the last activation found; as each next one must not lie before it, the
    // lines are checked for order and not only for presence.
    std::size_t previous = 0;
    for (const std::string& line : c.activated) {
      const std::size_t at = result.out.find(line + "\n");
      // Fatal, because the offset is used below both for the order and as the new previous one.
      ASSERT_NE(at, std::string::npos) << result.out;
      EXPECT_GE(at, previous) << result.out;
      previous = at;
      EXPECT_EQ(occurrences(result.out, line.substr(line.find("activated"))), 1u) << result.out;
    }
    for (const std::string& name : c.notActivated) {
      EXPECT_THAT(result.out, Not(HasSubstr("activated " + name))) << result.out;
    }
    for (const std::string& line : c.failed) {
      EXPECT_THAT(result.err, HasSubstr(line + "\n"));
    }
    for (const std::string& state : c.states) {
      EXPECT_THAT(result.out, HasSubstr(state));
    }
  }
}

// The activation comes before the message's own line, and the table after conversion is the
// same document as `list --json`, alone on the last line.
TEST_F(TwoComponentBundle, EndsConvertWithTheJsonListWhenAsked) {
  const HostRun result = run({"convert", "--list-after", "--json"}, lines({kAlpha}));
  EXPECT_EQ(result.status, 0) << result.err;
  const std::size_t activation = result.out.find("line 1: activated twins::Alpha");
  const std::size_t converted = result.out.find("line 1: connector/v1/alpha -> ");
  ASSERT_NE(activation, std::string::npos) << result.out;
  EXPECT_LT(activation, converted);
  // The search below starts at size() - 2 and needs some output to make sense.
  ASSERT_FALSE(result.out.empty());
  // Starts before the final line end and so finds the end of the line above; the document begins
  // one behind it. For "a\nb\n" the search starts at 2 and finds 1, which leaves "b\n". With a
  // single line the result is npos, and adding 1 gives 0, the whole output.
  const std::size_t lastLine = result.out.rfind('\n', result.out.size() - 2);
  const std::string document = withoutBundleIds(result.out.substr(lastLine + 1));
  EXPECT_EQ(document.rfind(R"({"version":1,"jsonSerializer":true,"components":[)", 0), 0u)
      << result.out;
  // Both components are looked up in the same document: the one that got a message is active, and
  // the other is still inactive.
  EXPECT_THAT(
      document,
      HasSubstr(
          R"({"component":"twins::Alpha","bundle":"qz_host_test_twins","bundleId":ID,"state":"active")"));
  EXPECT_THAT(
      document,
      HasSubstr(
          R"({"component":"twins::Beta","bundle":"qz_host_test_twins","bundleId":ID,"state":"inactive")"));
}

// The scratch folder is left empty and the default one is switched off. Both subcommands start and
// then fail with status 1, since the command line itself is in order.
TEST_F(PluginFolders, WithoutTheJsonBundleThereIsNothingToConvertWith) {
  const HostRun list = runHost({"--no-default-plugins", "--plugins", folder.string(), "list"});
  EXPECT_EQ(list.status, 1) << list.err;
  EXPECT_THAT(list.out, HasSubstr("no deferred services registered"));
  EXPECT_THAT(list.err, HasSubstr("connector-json-host: no JSON serializer service"));
  const HostRun convert =
      runHost({"--no-default-plugins", "--plugins", folder.string(), "convert"}, lines({kHello}));
  EXPECT_EQ(convert.status, 1);
  EXPECT_THAT(convert.err, HasSubstr("no JSON serializer service"));
}

// One bad branch of a plug-in folder is named with its reason and skipped; the rest still loads.
TEST_F(PluginFolders, NamesEachEntryItSkipsAndLoadsTheRest) {
  linkBuiltBundles();
  // Three links that lead nowhere useful: one to a missing file, one to itself, and below, sub/up
  // back to the plug-in folder. Following the last one would make the search go round without end.
  fs::create_symlink("/nonexistent/libgone.so", folder / "libgone.so");
  fs::create_symlink("loop.so", folder / "loop.so");
  fs::create_directory(folder / "sub");
  fs::create_directory_symlink("..", folder / "sub" / "up");
  const HostRun run =
      runHost({"--no-default-plugins", "--plugins", folder.string(), "convert"}, lines({kHello}));
  // The skipped entries are reported but do not count as failures of convert.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr(kActivated));
  EXPECT_THAT(run.err, HasSubstr("skipped " + (folder / "libgone.so").string() +
                                 ": a link to /nonexistent/libgone.so, which does not exist"));
  EXPECT_THAT(run.err, HasSubstr("skipped " + (folder / "loop.so").string() +
                                 ": a link loop (loop.so leads back to itself)"));
  EXPECT_THAT(run.err, HasSubstr("skipped " + (folder / "sub" / "up").string() +
                                 ": a link to a folder searched already"));
}

TEST_F(PluginFolders, ShowsFileNamesEscaped) {
  linkBuiltBundles();
  // The name holds an ESC and a CR, which a terminal would act on if they were printed as they
  // are.
  fs::copy_file(QZ_TEST_NOT_A_BUNDLE, folder / "lib\x1b[2Jclear\r.so");
  const HostRun run = runHost({"--no-default-plugins", "--plugins", folder.string(), "list"});
  EXPECT_EQ(run.status, 1) << run.err;  // a plug-in was skipped
  // Joined as text and not as a path, because what is expected is the escaped form, with a
  // backslash and a letter in place of each control character.
  EXPECT_THAT(run.err, HasSubstr("skipped " + folder.string() +
                                 "/lib\\e[2Jclear\\r.so: cannot install it as a bundle"));
  EXPECT_TRUE(validUtf8WithoutControls(run.err)) << run.err;
}

// A tree deeper than the process has file handles: one folder is open at a time.
TEST_F(PluginFolders, WalksATreeDeeperThanItsFileHandles) {
  fs::path deep = folder;
  // 100 levels against a limit of 32 open files: a walk that kept one handle for each level would
  // run out a third of the way down.
  for (int level = 0; level < 100; ++level) {
    deep /= "d";
  }
  fs::create_directories(deep);
  // The bundles lie only in the deepest folder, so the activation below proves that the search got
  // there.
  for (const auto& entry : fs::directory_iterator(QZ_TEST_PLUGIN_FOLDER)) {
    fs::create_symlink(entry.path(), deep / entry.path().filename());
  }
  ChildStreams streams;
  streams.input = lines({kHello});
  streams.openFileLimit = 32;
  const HostRun run =
      runHostWith({"--no-default-plugins", "--plugins", folder.string(), "convert"}, streams);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr(kActivated));
}

TEST_F(PluginFolders, NamesWhatItCannotRead) {
  // Root reads everything; as root, the program runs as nobody for this.
  constexpr int kNobody = 65534;
  ChildStreams streams;
  streams.input = lines({kHello});
  if (geteuid() == 0) {
    streams.userId = kNobody;
    // mkdtemp creates the folder for its owner alone. The other user must be able to list and
    // enter it, or the run would fail on the folder itself instead of on the two entries.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    // Finds out first whether that user can start the program at all, which fails for instance
    // when the build tree lies in a folder closed to others. Such a failure says nothing about the
    // search, so the test is skipped.
    ChildStreams probe;
    probe.userId = kNobody;
    const HostRun version = runHostWith({"--version"}, probe);
    if (version.status != 0) {
      GTEST_SKIP() << "the program does not run as nobody here: " << version.err;
    }
  }
  linkBuiltBundles();
  fs::create_directory(folder / "closed");
  fs::copy_file(QZ_TEST_NOT_A_BUNDLE, folder / "libunreadable.so");
  // Taken away only after both entries exist. The folder can then be neither listed nor entered,
  // and the file is found by name but cannot be opened.
  fs::permissions(folder / "closed", fs::perms::none);
  fs::permissions(folder / "libunreadable.so", fs::perms::none);
  const HostRun run =
      runHostWith({"--no-default-plugins", "--plugins", folder.string(), "convert"}, streams);
  // Given back so that TearDown can look into the folder and remove it. The file needs no such
  // step, because deleting it depends on the permissions of the folder around it.
  fs::permissions(folder / "closed", fs::perms::owner_all);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr(kActivated));
  EXPECT_THAT(run.err, HasSubstr("skipped " + (folder / "closed").string() +
                                 ": cannot read it: Permission denied"));
  EXPECT_THAT(run.err, HasSubstr("skipped " + (folder / "libunreadable.so").string() +
                                 ": cannot read it: Permission denied"));
}

}  // namespace
}  // namespace connector::host::testing
