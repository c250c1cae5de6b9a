// `connector-json-host check` as a user runs it, on libraries built for the purpose (each one's
// manifest disagrees with its exports in one way) and on files broken at test time.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "HostProcess.h"
#include "ZipWriter.h"

namespace connector::host::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// The path is spelled exactly as the host later prints it, because expected lines are matched with
// it as their prefix: "clean" gives libcheck_clean.so under QZ_TEST_CHECK_CASES, the folder that
// ChecksFoldersAndAnswersInJson also passes whole.
std::string caseLibrary(const std::string& name) {
  return std::string(QZ_TEST_CHECK_CASES) + "/libcheck_" + name + ".so";
}

// Binary, so that the bytes come back unchanged. A file that cannot be opened gives an empty
// string, not an error, so a caller that relies on the content has to check its size.
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces whatever the file held. The temporary stream is closed at the end of the statement, so
// all bytes are written out before a host process started afterwards opens the file. A failed
// write is not reported here.
void writeAll(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Gives each test a fresh temporary folder of its own for the files it breaks, so that tests
// running side by side do not see each other's files.
class BundleCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, which is why the pattern is a mutable string
    // and becomes the folder's name afterwards.
    std::string pattern = (fs::temp_directory_path() / "qzcheck.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // Set only once the folder exists. TearDown runs even after the assertion above fails, and
    // then it finds an empty path and removes nothing.
    folder = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // fail a test that passed.
    fs::remove_all(folder, ignored);
  }
  fs::path folder;
};

// One run of `check` with what it must and must not print. The expected texts need not be
// complete: "factory names" lists three lines, while the JSON test counts four problems for the
// same library.
struct Case {
  const char* name;
  // Passed to the host in this order. Must not be empty, since expectCase takes the first element
  // without checking.
  std::vector<std::string> libraries;
  // The exit status: 0 when nothing was found, 1 when any of the libraries has a problem.
  int status;
  // Each expected line, after "<library>: "; the library is the case's first.
  std::vector<std::string> reported;
  // Looked for anywhere in the output, without the library prefix, so a short word such as
  // "component" rules out a whole kind of problem. A piece must not occur in the library's own
  // path, which the output repeats.
  std::vector<std::string> notReported;
};

// Runs the host once and compares its status, output and error output with the case. It uses only
// non-fatal expectations, so a failing case shows all its differences and the cases after it still
// run.
void expectCase(const Case& c) {
  SCOPED_TRACE(c.name);
  const HostRun run = runHost([&] {
    std::vector<std::string> arguments{"check"};
    arguments.insert(arguments.end(), c.libraries.begin(), c.libraries.end());
    return arguments;
  }());
  EXPECT_EQ(run.status, c.status) << run.out << run.err;
  const std::string& library = c.libraries.front();
  for (const std::string& line : c.reported) {
    // A substring match, so an expected text may stop early where the rest of the line does not
    // matter. One that ends in a newline pins the end of the line too: for
    // NewInstance_check_Missing this proves that no nearest export is suggested.
    EXPECT_THAT(run.out, HasSubstr(library + ": " + line)) << run.out;
  }
  for (const std::string& piece : c.notReported) {
    EXPECT_THAT(run.out, Not(HasSubstr(piece))) << run.out;
  }
  // One problem per line, each naming its library.
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    // The search is limited to position 0, so this asks whether the line starts with the path.
    // With several libraries a line may start with another path, and the check passes for any
    // line.
    EXPECT_EQ(line.rfind(library, 0) == 0 || c.libraries.size() > 1, true) << line;
  }
  // Problems go to standard output, but a run that found some must also say so on the error
  // output, under the program's name.
  if (c.status == 1) {
    EXPECT_THAT(run.err, HasSubstr("connector-json-host: "));
  }
  // The C++ runtime prints this word when an exception escapes, so a host that died that way is
  // told apart from one that reported a problem.
  EXPECT_THAT(run.err, Not(HasSubstr("terminate")));
}

TEST_F(BundleCheck, FindsEachProblemOfTheBuiltCases) {
  // Apart from "clean", which guards against false alarms, the cases expect status 1. The third
  // list often holds names from the same manifest that are correct, to show that one wrong entry
  // does not spoil its neighbours: in "immediate deferred service" check::Good is reported and
  // check::Other must stay silent.
  const Case cases[] = {
      {"clean", {caseLibrary("clean")}, 0, {"no problems found"}, {"component"}},
      {"factory names",
       {caseLibrary("factory")},
       1,
       {"component check::Renamed: the factory NewInstance_check_Renamed is not exported",
        "component check::Renamed: the factory DeleteInstance_check_Renamed is not exported",
        "component check::Missing: the factory NewInstance_check_Missing is not exported\n"},
       // "name" wins over the class: check::Good is exported, check::Anything need not be.
       {"check::Good", "check_Anything", "bundle context"}},
      {"entry points of the bundle",
       {caseLibrary("setter")},
       1,
       {"the bundle context setter _us_set_bundle_context_instance_check_elsewhere is not "
        "exported",
        "the activator factory _us_create_activator_check_elsewhere is not exported",
        "the activator factory _us_destroy_activator_check_elsewhere is not exported"},
       {"component check::Good"}},
      {"immediate deferred service",
       {caseLibrary("immediate")},
       1,
       {"component check::Good: offers connector::common::DeferredService but is immediate"},
       {"component check::Other"}},
      {"start triggers",
       {caseLibrary("triggers")},
       1,
       {"component check::Good: start trigger 1 is a number (42), not a text or a map",
        "component check::Good: start trigger 2 is a boolean (true)",
        "component check::Good: start trigger 3 \"check/nested\" maps to a map, not a C++ class "
        "name text",
        "component check::Good: start trigger 4 has an empty type name",
        "component check::Good: start trigger 5 has an empty type name",
        "component check::Good: start trigger 6 \"check/number\" maps to a number (7)",
        "component check::Good: declares message type connector/v1/good twice",
        "component check::Good: start trigger 10 is a list",
        "component check::Good: start trigger 11 is an empty map",
        "component check::Other: declares message type connector/v1/good, which component "
        "check::Good of this library declares too"},
       // A map entry with an empty class name declares its type as a plain text would.
       {"factory", "start trigger 7"}},
      {"no start triggers",
       {caseLibrary("notriggers")},
       1,
       {"component check::Good: declares no start triggers",
        "component check::Other: start triggers \"messageTypes\" is a text, not a list"},
       {}},
      {"what the runtimes refuse",
       {caseLibrary("components")},
       1,
       {"component check::Good: is not immediate but offers no service",
        "component check::Good: reference 2 \"Serializer\" is declared twice",
        "component check::Good: reference 3 has no text \"name\"",
        "component check::Good: reference 4 has no text \"interface\"",
        "component check::Good: reference 5 has an unknown \"cardinality\" \"2..3\"",
        "component check::Good: reference 5 has an unknown \"policy\" \"eager\"",
        "component check::Good: reference 6 has a bad target filter: ",
        "component check::Good: reference 7 has a target filter nested 301 deep",
        "component check::Good: reference 8 has a target filter that is a number (7), not a "
        "text",
        "component check::Good: reference 9 is a text, not a map",
        "component check::Good: a second component of this name in the bundle"},
       {"policy-option", "factory"}},
      {"near misses",
       {caseLibrary("typos")},
       1,
       {"component check::Good: its service names connector::DeferredService, no connector "
        "interface: did you mean connector::common::DeferredService?",
        "component check::Good: reference 1 \"JsonSerializer\" names connector::JsonSerializer, "
        "no connector interface: did you mean connector::json::JsonSerializer?",
        "component check::Good: has \"qz\" start triggers but does not offer "
        "connector::common::DeferredService (it offers connector::DeferredService): the "
        "deferred loader never sees them",
        "component check::Othr: the factory NewInstance_check_Othr is not exported; the library "
        "exports NewInstance_check_Other",
        "component check::Othr: the factory DeleteInstance_check_Othr is not exported; the "
        "library exports DeleteInstance_check_Other",
        "component check::Othr: its service names connector::common::DeferedService, no "
        "connector interface: did you mean connector::common::DeferredService?"},
       // An interface of another project is no typo; a name far from every export gets no hint.
       {"example::SomethingElse", "check::Good: the factory", "NewInstance_check_Good;"}},
      {"manifest not JSON",
       {caseLibrary("badjson")},
       1,
       {"bad manifest (check_badjson/manifest.json, line 3, column 42): Parsing of manifest.json"},
       {"component"}},
      {"manifest nested too deep", {caseLibrary("deep")}, 1, {"bad manifest: "}, {}},
      {"another framework build",
       {caseLibrary("otherframework")},
       1,
       {"it was built against another CppMicroServices build: it needs libCppMicroServices.so.0, "
        "this process runs on libCppMicroServices.so"},
       {"component", "not exported"}},
      {"a library that is not a bundle",
       {QZ_TEST_NOT_A_BUNDLE},
       1,
       {"not a bundle: it carries no bundle archive"},
       {}},
      {"a file that is not ELF",
       {std::string(QZ_TEST_CHECK_MANIFESTS) + "/clean/manifest.json"},
       1,
       {"not a bundle library: not an ELF file"},
       {}},
      {"several libraries",
       {caseLibrary("factory"), caseLibrary("clean")},
       1,
       {"component check::Renamed: the factory NewInstance_check_Renamed is not exported"},
       {}},
  };
  for (const Case& c : cases) {
    expectCase(c);
  }
  // expectCase matches only against the first library, so the mixed run is checked separately: the
  // clean library still gets its own line, and the closing count covers both, one problem in one
  // of two libraries.
  const HostRun both = runHost({"check", caseLibrary("clean"), caseLibrary("immediate")});
  EXPECT_THAT(both.out, HasSubstr(caseLibrary("clean") + ": no problems found"));
  EXPECT_THAT(both.err, HasSubstr("1 problem in 1 of 2 libraries"));
}

// `check` takes folders as --plugins does, answers in JSON when asked, and tells a path that
// names nothing (status 2, as `convert` does) from a library with problems (status 1); the
// build's checker program does the same.
TEST_F(BundleCheck, ChecksFoldersAndAnswersInJson) {
  // The folder holds clean and broken cases together, so the status is 1, and lines of both kinds
  // show that the search reached the files and went on past those with problems.
  const HostRun tree = runHost({"check", QZ_TEST_CHECK_CASES});
  EXPECT_EQ(tree.status, 1) << tree.err;
  EXPECT_THAT(tree.out, HasSubstr(caseLibrary("clean") + ": no problems found"));
  EXPECT_THAT(tree.out, HasSubstr(caseLibrary("factory") + ": component check::Renamed: "));

  const std::string factory = caseLibrary("factory");
  const std::string clean = caseLibrary("clean");
  const HostRun json = runHost({"check", "--json", factory, clean});
  EXPECT_EQ(json.status, 1) << json.err;
  // The report is a single line ending in the only newline, so a reader can take it line by line.
  EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 1) << json.out;
  // A match at position 0 pins the start of the report and with it the order of the members:
  // version, libraries, then library, problems, component and text. The path is pasted in
  // unescaped, so the test needs a build folder whose name JSON would not escape.
  EXPECT_EQ(json.out.rfind(R"({"version":1,"libraries":[{"library":")" + factory +
                               R"(","problems":[{"component":"check::Renamed","text":"the )"
                               R"(factory NewInstance_check_Renamed is not exported"},)",
                           0),
            0u)
      << json.out;
  // A clean library stays in the list with an empty array. The closing number is the total over
  // all libraries: four from the factory case and none from this one.
  EXPECT_THAT(json.out,
              HasSubstr(R"({"library":")" + clean + R"(","problems":[]}],"problems":4})"));

  // The separate checker program takes the options and paths directly, without the word "check".
  const HostRun program = runHostAt(QZ_TEST_BUNDLE_CHECK, {"--json", clean});
  EXPECT_EQ(program.status, 0) << program.err;
  EXPECT_THAT(program.out, HasSubstr(R"("problems":0})"));

  // An existing folder without libraries is an input error as well, so a mistyped plugin folder
  // does not pass as clean.
  fs::create_directory(folder / "empty");
  const struct {
    std::vector<std::string> arguments;
    std::string reported;
  } inputErrors[] = {
      {{"check", "/nonexistent/libnothing.so"},
       "connector-json-host: cannot read /nonexistent/libnothing.so: no such file or folder"},
      {{"check", (folder / "empty").string()},
       "connector-json-host: no bundle libraries (*.so) in " + (folder / "empty").string()},
  };
  for (const auto& c : inputErrors) {
    SCOPED_TRACE(c.reported);
    const HostRun run = runHost(c.arguments);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.reported));
    // Nothing may reach standard output when the input is unusable, so that a caller reading it
    // never takes an error for a result.
    EXPECT_EQ(run.out, "");
  }
  const HostRun missing = runHostAt(QZ_TEST_BUNDLE_CHECK, {"/nonexistent/libnothing.so"});
  EXPECT_EQ(missing.status, 2) << missing.err;
}

// Files broken after the build: each gives one clear line and status 1, never a crash.
TEST_F(BundleCheck, ReportsDamagedFilesWithoutCrashing) {
  const std::string clean = readAll(caseLibrary("clean"));
  // Fatal, because the steps below cut 2048 bytes and overwrite offsets up to 0x2f. An unreadable
  // library would come back empty, and those writes would fall outside the string.
  ASSERT_GT(clean.size(), 4096u);

  // The ELF header survives the cut, but the section table it points to lies beyond the 2048 bytes
  // that are left.
  writeAll(folder / "truncated.so", clean.substr(0, 2048));
  std::string farTable = clean;
  // 2 to the power of 40 is far past the end of the file, yet needs more than 32 bits, so an
  // offset cut down to 32 bits would wrongly become 0.
  const std::uint64_t far = std::uint64_t{1} << 40;
  // Stores the offset lowest byte first, as a little-endian 64-bit ELF header holds it: byte 5, at
  // 0x2d, becomes 1 and the other seven become 0.
  for (int i = 0; i < 8; ++i) {
    farTable[0x28 + i] = static_cast<char>((far >> (8 * i)) & 0xff);  // e_shoff
  }
  writeAll(folder / "fartable.so", farTable);
  writeAll(folder / "empty.so", "");
  // Ten bytes hold the four magic bytes but not the whole header, so a reader that looked only at
  // the magic would run past the end.
  writeAll(folder / "header.so", clean.substr(0, 10));

  // A manifest past the reader's 64 MiB limit, in an archive appended to a plain library.
  qz::zipbundle::ZipWriter zip;
  // The padding alone is 67108864 bytes, so the text around it takes the manifest over the limit.
  // The JSON is well formed, which leaves the size as the reason for refusing it.
  zip.AddFile("big/manifest.json", "{\"bundle.symbolic_name\": \"big\", \"pad\": \"" +
                                       std::string(std::size_t{64} << 20, 'x') + "\"}");
  zip.AddDirectory("big/");
  // A zip archive is located from its end, so it can follow the library's own bytes. Without the
  // archive the same library is reported as not a bundle.
  writeAll(folder / "bigmanifest.so", readAll(QZ_TEST_NOT_A_BUNDLE) + zip.Finish());

  // These files exist and can be opened, so each is a library with a problem (status 1), not an
  // input error (status 2).
  const Case cases[] = {
      {"truncated",
       {(folder / "truncated.so").string()},
       1,
       {"not a bundle library: truncated or corrupt: the section table lies outside the file"},
       {}},
      {"section table outside the file",
       {(folder / "fartable.so").string()},
       1,
       {"not a bundle library: truncated or corrupt: the section table lies outside the file"},
       {}},
      {"empty file", {(folder / "empty.so").string()}, 1, {"not a bundle library: not an ELF"}, {}},
      {"only the magic", {(folder / "header.so").string()}, 1, {"not a bundle library: "}, {}},
      {"64 MiB manifest", {(folder / "bigmanifest.so").string()}, 1, {"bad manifest: "}, {}},
  };
  // expectCase also checks that each output line starts with the file's path and that the host did
  // not end in an uncaught exception.
  for (const Case& c : cases) {
    expectCase(c);
  }
}

}  // namespace
}  // namespace connector::host::testing
