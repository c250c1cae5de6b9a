// The options before the subcommand, run as a user runs the program: the loader's records with
// --log, and the plug-in folders --plugins adds.
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "HostCases.h"
#include "HostProcess.h"

namespace connector::host {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Two child processes are compared: a plain run whose standard error must hold no "[debug]"
// record, and a run with --log whose records must show the loader at work.
TEST(CommonOptions, ShowsTheLoadersRecordsWithLog) {
  const HostRun quiet = runHost({"convert"}, lines({kHello}));
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_THAT(quiet.err, Not(HasSubstr("[debug]")));

  // Two greetings go in but one load record is expected: the first message loads the service, and
  // the second is handled by what is already loaded.
  const HostRun loud = runHost({"--log", "debug,warning", "convert"}, lines({kHello, kHello}));
  EXPECT_EQ(loud.status, 0) << loud.err;
  EXPECT_EQ(occurrences(loud.err, "Loading example::greeting::GreetingService"), 1u) << loud.err;
  EXPECT_THAT(loud.err, HasSubstr("connector::json::deferred"));
}

// The plug-in folder is split in two, with the default folder switched off. The greeting can
// activate only if both --plugins folders were used, because one holds its bundle and the other
// the serializer it needs.
TEST_F(PluginFolders, TakesBundlesFromEveryFolderGiven) {
  std::filesystem::create_directory(folder / "json");
  std::filesystem::create_directory(folder / "greeting");
  for (const auto& entry : std::filesystem::directory_iterator(QZ_TEST_PLUGIN_FOLDER)) {
    const bool greeting = entry.path().filename() == "libgreeting.so";
    // Links keep the bundles where they were built. Anything that is not libgreeting.so goes to
    // "json", so libraries added to the plug-in folder later land there too.
    std::filesystem::create_symlink(
        entry.path(), folder / (greeting ? "greeting" : "json") / entry.path().filename());
  }
  const HostRun run = runHost({"--no-default-plugins", "--plugins", (folder / "json").string(),
                               "--plugins", (folder / "greeting").string(), "convert"},
                              lines({kHello}));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr(kActivated));
}

// --plugins adds to the default folder, so an author's own folder comes with the JSON bundle;
// without the default folder the component shows what it lacks.
TEST_F(PluginFolders, AddsTheGivenFoldersToTheDefaultOne) {
  // This folder holds the twins bundle alone, so the serializer that twins::Alpha needs has to
  // come from the default folder.
  std::filesystem::create_symlink(QZ_TEST_TWINS_BUNDLE, folder / "libtwins.so");
  const HostRun added = runHost({"--plugins", folder.string(), "convert"},
                                lines({R"({"type": "connector/v1/alpha", "value": {}})"}));
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_THAT(added.out, HasSubstr("line 1: activated twins::Alpha (bundle qz_host_test_twins)"));

  // A missing serializer makes the status 1, yet the table is still printed: the component and its
  // missing reference go to standard output, the complaint to standard error.
  const HostRun alone = runHost({"--no-default-plugins", "--plugins", folder.string(), "list"});
  EXPECT_EQ(alone.status, 1) << alone.err;
  EXPECT_THAT(alone.out,
              HasSubstr("twins::Alpha (bundle qz_host_test_twins): unsatisfied\n"
                        "  lacks reference JsonSerializer (connector::json::JsonSerializer)\n"));
  EXPECT_THAT(alone.err, HasSubstr("connector-json-host: no JSON serializer service"));
  // The JSON form must agree with the text form: the same status, and the missing reference in the
  // same "name (interface)" notation.
  const HostRun json =
      runHost({"--no-default-plugins", "--plugins", folder.string(), "list", "--json"});
  EXPECT_EQ(json.status, 1) << json.err;
  EXPECT_THAT(json.out, HasSubstr(R"({"version":1,"jsonSerializer":false,)"));
  EXPECT_THAT(
      json.out,
      HasSubstr(
          R"x("state":"unsatisfied","missingReferences":["JsonSerializer (connector::json::JsonSerializer)"])x"));
}

}  // namespace
}  // namespace connector::host
