// FrameworkHost on its own, and the plug-ins it refuses or skips as the program shows them, run
// as a user runs it: libraries that are no bundle, built against another framework, cut short
// (mapping them faults at the first touch of a missing page) or writable by users other than
// their owner (they choose what the host runs); `check` reports the same.
#include "FrameworkHost.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ElfImage.h"
#include "HostCases.h"
#include "HostProcess.h"
#include "ZipWriter.h"

namespace connector::host {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// What the user reads when the runtime cannot be loaded: the runtime's file and the library
// that is missing, each once, and none of the framework's own repetitions (": Success").
TEST(FrameworkHost, ARuntimeThatCannotBeLoadedIsNamedWithItsMissingLibrary) {
  std::ostringstream problems;
  try {
    FrameworkHost host(QZ_TEST_NEEDS_ABSENT, {}, problems);
    FAIL() << "the runtime started";
  } catch (const HostUsageError& e) {
    FAIL() << "reported as a usage error: " << e.what();
  } catch (const std::runtime_error& e) {
    const std::string what = e.what();
    EXPECT_EQ(occurrences(what, QZ_TEST_NEEDS_ABSENT), 1u) << what;
    EXPECT_EQ(occurrences(what, "libqz_host_test_absent.so"), 1u) << what;
    EXPECT_EQ(what.find("Success"), std::string::npos) << what;
    EXPECT_EQ(what.rfind("cannot start the Declarative Services runtime from ", 0), 0u) << what;
  }
  EXPECT_EQ(problems.str(), "");
}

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

// A library linked against another build of the framework is refused before any of its code
// runs; the other bundles work.
TEST_F(PluginFolders, RefusesALibraryBuiltAgainstAnotherFramework) {
  linkBuiltBundles();
  const fs::path foreign = folder / "libforeign.so";
  fs::copy_file(std::string(QZ_TEST_CHECK_CASES) + "/libcheck_otherframework.so", foreign);
  const HostRun run =
      runHost({"--no-default-plugins", "--plugins", folder.string(), "convert"}, lines({kHello}));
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

TEST_F(PluginFolders, ShowsFileNamesEscaped) {
  linkBuiltBundles();
  fs::copy_file(QZ_TEST_NOT_A_BUNDLE, folder / "lib\x1b[2Jclear\r.so");
  const HostRun run = runHost({"--no-default-plugins", "--plugins", folder.string(), "list"});
  EXPECT_EQ(run.status, 1) << run.err;  // a plug-in was skipped
  EXPECT_THAT(run.err, HasSubstr("skipped " + folder.string() +
                                 "/lib\\e[2Jclear\\r.so: cannot install it as a bundle"));
  EXPECT_TRUE(validUtf8WithoutControls(run.err)) << run.err;
}

constexpr int kNobody = 65534;
// The library's group left as made.
constexpr gid_t kOwnGroup = static_cast<gid_t>(-1);
constexpr gid_t kUsers = 100;  // Debian's "users", which holds no one by name

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeAll(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A scratch plug-in root holding the build's JSON bundle (linked) in json/ and a copy of the
// greeting bundle in greeting/, both folders 0755.
class PluginSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qzsafety.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = pattern;
    fs::create_directory(root / "json");
    fs::create_directory(greeting());
    for (const auto& entry : fs::directory_iterator(QZ_TEST_PLUGIN_FOLDER)) {
      if (entry.path().filename() == "libgreeting.so") {
        fs::copy_file(entry.path(), library());
      } else {
        fs::create_symlink(entry.path(), root / "json" / entry.path().filename());
      }
    }
    ASSERT_TRUE(fs::exists(library()));
    fs::permissions(greeting(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    ::chmod(library().c_str(), 0755);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  fs::path greeting() const { return root / "greeting"; }
  fs::path library() const { return greeting() / "libgreeting.so"; }
  HostRun convert(std::vector<std::string> extra = {}) const {
    std::vector<std::string> arguments{"--no-default-plugins", "--plugins", root.string()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back("convert");
    return runHost(arguments, lines({kHello}));
  }
  fs::path root;
};

// The library cut right after its resource section: its archive still reads, but the loader
// would map segments past the end of the file, and touching them would kill the process with
// SIGBUS (135): the host must skip it before it is loaded.
TEST_F(PluginSafety, SkipsALibraryCutShortAndConvertsTheRest) {
  const std::string whole = readAll(library());
  const auto resources = cppmicroservices::detail::ElfImage::Parse(whole).Section(".us_resources");
  ASSERT_TRUE(resources);
  writeAll(library(), whole.substr(0, resources->offset + resources->size));
  const HostRun run = convert();
  EXPECT_EQ(run.status, 1) << run.err;  // the greeting's type is unknown now
  EXPECT_THAT(run.err, HasSubstr("skipped " + library().string() +
                                 ": cannot load it safely (truncated or corrupt: the "));
  EXPECT_THAT(run.err, HasSubstr("lies outside the file"));
  EXPECT_THAT(run.out, Not(HasSubstr(kActivated)));

  const HostRun check = runHost({"check", library().string()});
  EXPECT_EQ(check.status, 1);
  EXPECT_THAT(check.out, HasSubstr(library().string() + ": not a bundle library: truncated"));
}

TEST_F(PluginSafety, RefusesPluginsThatOthersMayWriteUnlessAllowed) {
  const std::string lib = library().string();
  const std::string dir = greeting().string();
  const auto skipped = [&](const std::string& culprit, const char* mode) {
    return "skipped " + lib + ": " + culprit + " is writable by all users (mode " + mode +
           "), so another user could choose what this program runs";
  };
  struct Case {
    const char* name;
    mode_t folderMode;
    mode_t fileMode;
    bool fileOfAnotherUser;  // owned by nobody (needs root)
    gid_t group;             // of the library, when not kOwnGroup (needs root)
    bool allow;
    // What the run says on stderr about the library, or "" when it loads without a word.
    std::string said;
  };
  const Case cases[] = {
      {"library writable by all", 0755, 0666, false, kOwnGroup, false, skipped(lib, "0666")},
      {"folder writable by all", 0777, 0755, false, kOwnGroup, false, skipped(dir, "0777")},
      {"sticky folder, the host user's library", 01777, 0755, false, kOwnGroup, false, ""},
      {"sticky folder, another user's library", 01777, 0755, true, kOwnGroup, false,
       skipped(dir, "1777")},
      {"writable by root's group, which holds no one else", 0755, 0775, false, 0, false, ""},
      {"writable by a group of others", 0755, 0775, false, kUsers, false,
       "skipped " + lib + ": " + lib + " is writable by the group users (mode 0775)"},
      {"allowed", 0777, 0666, false, kOwnGroup, true,
       "warning: loading " + lib + " although " + lib + " is writable by all users (mode 0666)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if ((c.fileOfAnotherUser || c.group != kOwnGroup) && ::geteuid() != 0) {
      continue;  // only root gives a file away; the group test needs root's own group
    }
    ASSERT_EQ(::chmod(dir.c_str(), c.folderMode), 0);
    ASSERT_EQ(::chmod(lib.c_str(), c.fileMode), 0);
    if (c.fileOfAnotherUser) {
      ASSERT_EQ(::chown(lib.c_str(), kNobody, kNobody), 0);
    }
    if (c.group != kOwnGroup) {
      ASSERT_EQ(::chown(lib.c_str(), static_cast<uid_t>(-1), c.group), 0);
    }
    const HostRun run = convert(c.allow ? std::vector<std::string>{"--allow-writable-plugins"}
                                        : std::vector<std::string>{});
    const bool refused = !c.said.empty() && !c.allow;
    EXPECT_EQ(run.status, refused ? 1 : 0) << run.err;
    if (!c.said.empty()) {
      EXPECT_THAT(run.err, HasSubstr(c.said));
    } else {
      EXPECT_THAT(run.err, Not(HasSubstr(lib))) << run.err;
    }
    EXPECT_EQ(run.out.find(kActivated) != std::string::npos, !refused) << run.out;

    const HostRun check = runHost({"check", lib});
    EXPECT_EQ(check.out.find(lib + ": refused by the host: ") != std::string::npos, !c.said.empty())
        << check.out;
    ASSERT_EQ(::chown(lib.c_str(), ::geteuid(), ::getegid()), 0);
  }
}

// Two entries of one name: the first would be installed, an unzip tool would show the second.
TEST_F(PluginSafety, CheckReportsTwoArchiveEntriesOfOneName) {
  qz::zipbundle::ZipWriter zip;
  zip.AddFile("twin/manifest.json", R"({"bundle.symbolic_name": "twin"})");
  zip.AddFile("twin/manifest.json", R"({"bundle.symbolic_name": "other"})");
  zip.AddDirectory("twin/");
  const fs::path twice = greeting() / "libtwice.so";
  writeAll(twice, readAll(QZ_TEST_NOT_A_BUNDLE) + zip.Finish());
  ::chmod(twice.c_str(), 0755);
  const HostRun check = runHost({"check", twice.string()});
  EXPECT_EQ(check.status, 1);
  EXPECT_THAT(check.out,
              HasSubstr(twice.string() + ": unreadable bundle archive: Invalid zip archive layout: "
                                         "it holds two entries named twin/manifest.json"));
  // Skipped before either framework reads it: the real one would install one of the two.
  const HostRun run = convert();
  EXPECT_THAT(run.err, HasSubstr("skipped " + twice.string() +
                                 ": cannot install it as a bundle (its archive holds two entries "
                                 "named twin/manifest.json)"));
  EXPECT_THAT(run.out, HasSubstr(kActivated));
}

}  // namespace
}  // namespace connector::host
