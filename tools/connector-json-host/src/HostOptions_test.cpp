// The host's own command-line rules: --log levels and the plug-in folder list.
#include "HostOptions.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <foundation/log/severity_mask.h>

namespace connector::host {
namespace {

namespace sev = foundation::log::severity;
// Built from the two bits here as well, so the expected masks do not depend on the code under
// test.
constexpr std::uint32_t kTrace = sev::trace_enter | sev::trace_exit;

// A comma changes the meaning even with one name: "debug" brings warnings and errors along, while
// "debug," selects debug alone. The "0x0" row expects a mask that is present and zero, which does
// not compare equal to std::nullopt, the result for a refused text.
TEST(HostOptions, TakesOneLevelAsAThresholdAndAListAsItIs) {
  const struct {
    const char* text;
    std::optional<std::uint32_t> mask;
  } cases[] = {
      {"error", sev::error},
      {"warning", sev::warning | sev::error},
      {"debug", sev::debug | sev::warning | sev::error},
      {" debug ", sev::debug | sev::warning | sev::error},
      {"trace", kTrace | sev::debug | sev::warning | sev::error},
      // Entry and exit records are one switch, alone or in a list.
      {"trace_enter", kTrace | sev::debug | sev::warning | sev::error},
      {"trace_exit", kTrace | sev::debug | sev::warning | sev::error},
      {"trace_exit,error", kTrace | sev::error},
      {"debug,warning", sev::debug | sev::warning},
      {"debug,", sev::debug},
      {"0x8", sev::debug},
      {"0x0", 0u},
      {"0x8,error", sev::debug | sev::error},
      {"", std::nullopt},
      {",", std::nullopt},
      {"verbose", std::nullopt},
      {"debug,verbose", std::nullopt},
      {"0xZZ", std::nullopt},
  };
  for (const auto& c : cases) {
    // Puts the input text into a failure message, as all rows are checked by the same statement.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(logMaskFor(c.text), c.mask);
  }
}

TEST(HostOptions, SearchesTheDefaultFolderFirstAndEachFolderOnce) {
  // The process id keeps test processes running at the same time out of each other's folders. The
  // folders must really exist, because the function under test asks the file system about them.
  const std::filesystem::path base =
      std::filesystem::temp_directory_path() / ("qzhostoptions." + std::to_string(::getpid()));
  std::filesystem::create_directories(base / "default");
  std::filesystem::create_directories(base / "mine");
  const std::string defaultFolder = (base / "default").string();
  const std::string mine = (base / "mine").string();
  // Differs from the plain path as text, so only the file system comparison can recognise it as
  // the same folder.
  const std::string mineAgain = (base / "mine" / ".").string();
  const std::string missing = (base / "missing").string();

  EXPECT_EQ(pluginFoldersFor({}, defaultFolder, true), std::vector<std::string>{defaultFolder});
  EXPECT_EQ(pluginFoldersFor({mine}, defaultFolder, true),
            (std::vector<std::string>{defaultFolder, mine}));
  // Of three given folders one remains: the second is the first spelled differently, and the third
  // is already in the list as the default.
  EXPECT_EQ(pluginFoldersFor({mine, mineAgain, defaultFolder}, defaultFolder, true),
            (std::vector<std::string>{defaultFolder, mine}));
  EXPECT_EQ(pluginFoldersFor({mine}, defaultFolder, false), std::vector<std::string>{mine});
  // A default folder an installation lacks is left out; one the user names is kept, so that
  // starting the host says it is missing.
  EXPECT_EQ(pluginFoldersFor({missing}, missing + "-default", true),
            std::vector<std::string>{missing});
  // Reached even after a failed comparison, since EXPECT_EQ records the failure and carries on.
  std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace connector::host
