// Plug-in files the host must not load as they are: cut short (mapping them faults at the first
// touch of a missing page) or writable by users other than their owner (they choose what the host
// runs). Run as a user runs the program, on copies of the greeting bundle; `check` reports the
// same.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ElfImage.h"
#include "HostProcess.h"
#include "ZipWriter.h"

namespace connector::host::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kHello =
    "{\"type\": \"connector/v1/hello\", \"value\": {\"name\": \"Ada\"}}\n";
constexpr const char* kActivated =
    "activated example::greeting::GreetingService (bundle com_example_greeting)";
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
    return runHost(arguments, kHello);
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
}  // namespace connector::host::testing
