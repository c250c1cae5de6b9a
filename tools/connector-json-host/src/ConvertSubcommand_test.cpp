// `connector-json-host convert` as a user runs it: the real framework subset, the Declarative
// Services runtime, the JSON bundle and the greeting bundle, in a child process per case.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "HostCases.h"
#include "HostProcess.h"

namespace connector::host {
namespace {

using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::Not;

// Five messages with one bad one in the middle: status 1, four conversions on standard output and
// the third line's problem on standard error.
TEST(ConvertSubcommand, ConvertsTheSampleFileAndReportsItsBadLine) {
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
  // The two streams must not mix: a message that failed leaves no line of its own among the
  // results.
  EXPECT_THAT(run.out, Not(HasSubstr("line 3:")));
  EXPECT_THAT(run.err, HasSubstr("converted 4 of 5 messages"));
}

// The point of deferral: the bundle stays inactive until its first message, which activates it
// exactly once, whichever of its two declared types comes first.
TEST(ConvertSubcommand, ActivatesTheGreetingBundleAtItsFirstMessageOnly) {
  // Listing must not itself activate the bundle. The two declared types also show both notations:
  // a short name, "hello", listed under its full name, and a full name with a C++ type.
  const HostRun before = runHost({"list"});
  EXPECT_EQ(before.status, 0) << before.err;
  EXPECT_THAT(before.out, HasSubstr(kListedInactive));
  EXPECT_THAT(before.out, HasSubstr("  connector/v1/hello (declared as \"hello\")\n"));
  EXPECT_THAT(before.out, HasSubstr("  greeting/farewell, C++ type example::greeting::Farewell\n"));

  struct Case {
    const char* name;
    std::vector<std::string> input;
    const char* firstConverted;
  };
  // The same check runs with each of the two declared types in front, since either one has to
  // activate the bundle.
  const Case cases[] = {
      {"plain trigger first", {kHello, kFarewell, kHello}, kHelloConverted},
      {"map trigger first", {kFarewell, kHello, kFarewell}, kFarewellConverted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HostRun run = runHost({"convert", "--list-after"}, lines(c.input));
    EXPECT_EQ(run.status, 0) << run.err;
    // Three messages, two types, one activation line in the whole output.
    EXPECT_EQ(occurrences(run.out, kActivated), 1u) << run.out;
    const std::size_t activation = run.out.find(std::string("line 1: ") + kActivated);
    const std::size_t first = run.out.find(std::string("line 1: ") + c.firstConverted);
    EXPECT_NE(activation, std::string::npos) << run.out;
    EXPECT_LT(activation, first) << run.out;
    EXPECT_THAT(run.out, HasSubstr("line 3: "));
    EXPECT_THAT(run.out, HasSubstr(kListedActive));
  }
}

// A message of a type that no greeting component declares fails by itself and must not wake the
// bundle, which the list after it still shows as inactive.
TEST(ConvertSubcommand, StaysInactiveWhenNoGreetingArrives) {
  const HostRun run = runHost({"convert", "--list-after"},
                              lines({R"({"type": "connector/v1/other", "value": {}})"}));
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.out, Not(HasSubstr(kActivated)));
  EXPECT_THAT(run.out, HasSubstr(kListedInactive));
}

// Each bad message is reported with its place in the input; the ones around it still convert.
TEST(ConvertSubcommand, ReportsBadMessagesAndGoesOn) {
  struct Case {
    const char* name;
    std::string input;
    int status;
    std::vector<std::string> reported;   // on stderr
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
      // The table gives only the place, so either of the two message types is accepted after it.
      EXPECT_THAT(run.out, AnyOf(HasSubstr(piece + "connector/v1/hello ->"),
                                 HasSubstr(piece + "greeting/farewell ->")));
    }
    // The C++ runtime prints "terminate" when an exception escapes; bad input has to end in a
    // report and a normal exit.
    EXPECT_THAT(run.err, Not(HasSubstr("terminate")));
  }
}

// A read the system refuses is reported as such, not as an empty or a malformed input.
TEST(ConvertSubcommand, ReportsInputThatCannotBeRead) {
  // The child gets the root folder as its standard input. Opening it works, and the read is what
  // fails, so this reaches the error path that the folder check on a FILE argument does not cover.
  ChildStreams folder;
  folder.inputPath = "/";
  const HostRun fromFolder = runHostWith({"convert"}, folder);
  EXPECT_EQ(fromFolder.status, 1);
  EXPECT_THAT(fromFolder.err, HasSubstr("cannot read standard input: Is a directory"));
  EXPECT_THAT(fromFolder.err, Not(HasSubstr("no messages")));

  // Endless and without a line end: bounded by the message size limit, not by memory.
  const HostRun zeros = runHostWith({"convert", "/dev/zero"}, {});
  EXPECT_EQ(zeros.status, 1);
  EXPECT_THAT(zeros.err, HasSubstr("line 1: the message is longer than 4194304 bytes, the limit "
                                   "(--max-message-size); the rest of the input is not read"));
}

TEST(ConvertSubcommand, LimitsTheSizeOfAMessage) {
  // With 300 letters the whole message is 353 bytes: over the limit of 200 used below, and under
  // 1k, which is 1024.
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
    std::vector<std::string> notConverted;
  };
  // Once a message is over the limit, reading stops, so the good message after it is not handled.
  // That differs from a malformed message, after which the rest goes on. The last case sends the
  // same long message under a larger limit, to show that the length alone was the reason.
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
      // Both streams are searched, because a message that was not read must appear neither as
      // converted nor as failed.
      EXPECT_THAT(run.out + run.err, Not(HasSubstr(label)));
    }
  }
}

// A number is kept exactly or refused by name; never read as another one.
TEST(ConvertSubcommand, RefusesIntegersPastSixtyFourBits) {
  // The number goes into an extra member "n" beside a valid name, so the integer is the only thing
  // that can make the message fail.
  const auto hello = [](const std::string& number) {
    return R"({"type": "connector/v1/hello", "value": {"name": "Ada", "n": )" + number + "}}";
  };
  // The first is 2^64, one more than the largest unsigned 64-bit value, and the second is one
  // above that. The third is -2^63 - 1, one below the smallest signed value. The last has the same
  // number of digits as 2^64 but is far larger.
  const char* const refused[] = {"18446744073709551616", "18446744073709551617",
                                 "-9223372036854775809", "99999999999999999999"};
  for (const char* number : refused) {
    SCOPED_TRACE(number);
    const HostRun run = runHost({"convert"}, lines({hello(number)}));
    EXPECT_EQ(run.status, 1);
    // The digits are expected back as they were written, so the report cannot come from a rounded
    // or wrapped value.
    EXPECT_THAT(run.err, HasSubstr(std::string("line 1: the integer ") + number +
                                   " does not fit in 64 bits"));
  }
  // The two ends of the accepted range: 2^64 - 1 fits only an unsigned integer and -2^63 only a
  // signed one, so both kinds have to be supported.
  const HostRun edges =
      runHost({"convert"}, lines({hello("18446744073709551615"), hello("-9223372036854775808")}));
  EXPECT_EQ(edges.status, 0) << edges.err;
}

// The mark is three bytes ahead of the JSON text. It has to be skipped in both input forms, and it
// must not hide the opening bracket that makes the input an array.
TEST(ConvertSubcommand, AcceptsAByteOrderMark) {
  const std::string bom = "\xef\xbb\xbf";
  const HostRun lines_ = runHost({"convert"}, bom + lines({kHello, kFarewell}));
  EXPECT_EQ(lines_.status, 0) << lines_.err;
  EXPECT_THAT(lines_.out, HasSubstr(std::string("line 1: ") + kHelloConverted));
  const HostRun array = runHost({"convert"}, bom + "[" + kHello + "]");
  EXPECT_EQ(array.status, 0) << array.err;
  EXPECT_THAT(array.out, HasSubstr(std::string("element 1: ") + kHelloConverted));
}

// What the program prints for a person holds no raw control character and no broken character,
// whatever the messages held, and names what they named in full.
TEST(ConvertSubcommand, ShowsMessageTextEscaped) {
  std::string euros;
  // Each euro sign takes three bytes in UTF-8, so the name is 210 bytes long but only 70
  // characters.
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
    // Summaries go to standard output and problems to standard error, so the expected text is
    // searched for in both together.
    EXPECT_THAT(run.out + run.err, HasSubstr(c.shown));
    // Each stream is checked as a whole, so a raw byte anywhere in it fails the case, not just one
    // in the expected text.
    EXPECT_TRUE(validUtf8WithoutControls(run.out)) << run.out;
    EXPECT_TRUE(validUtf8WithoutControls(run.err)) << run.err;
  }
}

// The factories qz_add_bundle generates from a manifest create a component both ways: one
// that finds the serializer through its bundle context, and one whose references are injected
// through its constructor and bound dynamically (it refuses to register its type otherwise).
TEST_F(PluginFolders, RunsABundleWhoseEntryPointsAreGenerated) {
  // The default plug-in folder stays in use and brings the serializer; this folder adds only the
  // generated bundle.
  std::filesystem::create_symlink(QZ_TEST_GENERATED_BUNDLE, folder / "libgenerated.so");
  const HostRun run = runHost({"--plugins", folder.string(), "convert"},
                              lines({R"({"type": "generated/context", "value": {}})",
                                     R"({"type": "generated/injected", "value": {}})"}));
  EXPECT_EQ(run.status, 0) << run.err;
  // The expected text spans the line break: the activation has to stand directly before the
  // conversion of the same message.
  EXPECT_THAT(run.out, HasSubstr("line 1: activated generated::FromContext (bundle "
                                 "qz_host_test_generated)\nline 1: generated/context -> "));
  EXPECT_THAT(run.out, HasSubstr("line 2: activated generated::Injected (bundle "
                                 "qz_host_test_generated)\nline 2: generated/injected -> "));
}

// A message the serializer refuses before it reaches the type's placeholder asks for no
// service: nothing was created, so nothing failed, and the next good message activates.
TEST(ConvertSubcommand, ShowsNoFailedCreationWhereNoneWasTried) {
  // The first message has no "value" and the second has a number where an object is needed. Both
  // name a type that a component declares, so the component is a candidate for a failure report.
  for (const char* refused :
       {R"({"type": "greeting/farewell"})", R"({"type": "greeting/farewell", "value": 3})"}) {
    SCOPED_TRACE(refused);
    const HostRun run = runHost({"convert", "--list-after", "--json"}, lines({refused, kFarewell}));
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr("connector-json-host: line 1: cannot convert it: "));
    EXPECT_THAT(run.err, Not(HasSubstr("could not activate")));
    // The good message on the second line still activates the component, which shows that the
    // refusal before it left no lasting state behind.
    EXPECT_THAT(run.out, HasSubstr(std::string("line 2: ") + kActivated));
    EXPECT_THAT(run.out, HasSubstr(R"("state":"active")"));
    EXPECT_THAT(run.out, Not(HasSubstr(R"("state":"failed")")));
  }
}

// Converted by twins::Alpha. It shares a bundle with the components behind the next two messages,
// so each activation has to be traced to the right one.
constexpr const char* kAlpha = R"({"type": "connector/v1/alpha", "value": {}})";

constexpr const char* kBeta = R"({"type": "twins/beta", "value": {}})";

// Names a type whose component, twins::Broken, fails when it is created.
constexpr const char* kBroken = R"({"type": "twins/broken", "value": {}})";

// Three components live in one bundle, so seeing its library load does not say which of them
// became active. The cases vary the order of the messages and check that each activation or
// failure is named at the right line, and that the table afterwards agrees.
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
  // These texts leave out the place, so that a case can put the expected line number in front of
  // them.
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
    std::size_t previous = 0;
    for (const std::string& line : c.activated) {
      // The line end is part of the search, so a longer line that merely starts with the same text
      // does not count.
      const std::size_t at = result.out.find(line + "\n");
      ASSERT_NE(at, std::string::npos) << result.out;
      // Each position must be no earlier than the one before, which holds the activations to the
      // order given in the table.
      EXPECT_GE(at, previous) << result.out;
      previous = at;
      // Cutting off the "line N: " label before counting also finds a repeated activation reported
      // at some other line.
      EXPECT_EQ(occurrences(result.out, line.substr(line.find("activated"))), 1u) << result.out;
    }
    for (const std::string& name : c.notActivated) {
      // The bare name may well stand in the table after the messages, so only the name after
      // "activated " is refused.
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
  ASSERT_FALSE(result.out.empty());
  // The search starts at size - 2 to step over the line end that closes the output. For "a\nb\n"
  // it starts at index 2 and finds the line end at 1, so the last line begins at 2.
  const std::size_t lastLine = result.out.rfind('\n', result.out.size() - 2);
  // Bundle ids depend on what else is installed, so they are replaced by ID before comparing.
  const std::string document = withoutBundleIds(result.out.substr(lastLine + 1));
  // rfind with position 0 can match only at the very start, so this checks how the document
  // begins.
  EXPECT_EQ(document.rfind(R"({"version":1,"jsonSerializer":true,"components":[)", 0), 0u)
      << result.out;
  EXPECT_THAT(
      document,
      HasSubstr(
          R"({"component":"twins::Alpha","bundle":"qz_host_test_twins","bundleId":ID,"state":"active")"));
  // The second component of the same bundle was not asked for, so it stays inactive although its
  // library is loaded.
  EXPECT_THAT(
      document,
      HasSubstr(
          R"({"component":"twins::Beta","bundle":"qz_host_test_twins","bundleId":ID,"state":"inactive")"));
}

}  // namespace
}  // namespace connector::host
