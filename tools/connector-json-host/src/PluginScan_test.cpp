// The walk of a plug-in folder, run as a user runs the program: what it skips, and trees deeper
// than its file handles.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "HostCases.h"
#include "HostProcess.h"

namespace connector::host {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// One bad branch of a plug-in folder is named with its reason and skipped; the rest still loads.
TEST_F(PluginFolders, NamesEachEntryItSkipsAndLoadsTheRest) {
  linkBuiltBundles();
  fs::create_symlink("/nonexistent/libgone.so", folder / "libgone.so");
  fs::create_symlink("loop.so", folder / "loop.so");
  fs::create_directory(folder / "sub");
  fs::create_directory_symlink("..", folder / "sub" / "up");
  const HostRun run =
      runHost({"--no-default-plugins", "--plugins", folder.string(), "convert"}, lines({kHello}));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr(kActivated));
  EXPECT_THAT(run.err, HasSubstr("skipped " + (folder / "libgone.so").string() +
                                 ": a link to /nonexistent/libgone.so, which does not exist"));
  EXPECT_THAT(run.err, HasSubstr("skipped " + (folder / "loop.so").string() +
                                 ": a link loop (loop.so leads back to itself)"));
  EXPECT_THAT(run.err, HasSubstr("skipped " + (folder / "sub" / "up").string() +
                                 ": a link to a folder searched already"));
}

// A tree deeper than the process has file handles: one folder is open at a time.
TEST_F(PluginFolders, WalksATreeDeeperThanItsFileHandles) {
  fs::path deep = folder;
  for (int level = 0; level < 100; ++level) {
    deep /= "d";
  }
  fs::create_directories(deep);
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
    fs::permissions(folder, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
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
  fs::permissions(folder / "closed", fs::perms::none);
  fs::permissions(folder / "libunreadable.so", fs::perms::none);
  const HostRun run =
      runHostWith({"--no-default-plugins", "--plugins", folder.string(), "convert"}, streams);
  fs::permissions(folder / "closed", fs::perms::owner_all);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr(kActivated));
  EXPECT_THAT(run.err, HasSubstr("skipped " + (folder / "closed").string() +
                                 ": cannot read it: Permission denied"));
  EXPECT_THAT(run.err, HasSubstr("skipped " + (folder / "libunreadable.so").string() +
                                 ": cannot read it: Permission denied"));
}

}  // namespace
}  // namespace connector::host
