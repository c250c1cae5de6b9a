// Where the program finds the runtime and its default plug-in folder, run as a user runs it.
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

// A program that is not the build tree's finds the runtime and the plug-ins relative to itself,
// as a copied installation does, and searches the plug-in folder's subfolders.
TEST_F(PluginFolders, RunsFromAnInstalledLayout) {
  const fs::path plugins = folder / "bin" / "linux64" / "connector_plugins";
  fs::create_directories(plugins / "connector" / "json");
  // The runtime where an installation of the embedded framework keeps it.
  const fs::path runtime = folder / "lib" / "connector_json_activator";
  fs::create_directories(runtime);
  fs::copy_file(QZ_TEST_HOST, folder / "bin" / "connector-json-host");
  fs::create_symlink(QZ_TEST_DECLARATIVE_SERVICES,
                     runtime / fs::path(QZ_TEST_DECLARATIVE_SERVICES).filename());
  for (const auto& entry : fs::directory_iterator(QZ_TEST_PLUGIN_FOLDER)) {
    fs::create_symlink(entry.path(), plugins / "connector" / "json" / entry.path().filename());
  }
  const std::string installed = (folder / "bin" / "connector-json-host").string();
  const HostRun help = runHostAt(installed, {"--help"});
  EXPECT_THAT(help.out, HasSubstr("default folder " + plugins.string()));
  const HostRun run = runHostAt(installed, {"convert"}, lines({kHello}));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr(kActivated));
}

}  // namespace
}  // namespace connector::host
