#pragma once
// What the host's process tests share: the greeting messages and the lines the program answers
// them with, small text helpers, and scratch plug-in folders. The fixtures need the build's
// plug-in folder (QZ_TEST_PLUGIN_FOLDER) and, for TwoComponentBundle, the twins bundle
// (QZ_TEST_TWINS_BUNDLE), as CMake defines them for the host's tests.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HostProcess.h"

namespace connector::host {

inline constexpr const char* kHello = R"({"type": "connector/v1/hello", "value": {"name": "Ada"}})";
inline constexpr const char* kFarewell =
    R"({"type": "greeting/farewell", "value": {"name": "Bo"}})";
inline constexpr const char* kHelloConverted =
    "connector/v1/hello -> example::greeting::Hello (name: \"Ada\")";
inline constexpr const char* kFarewellConverted =
    "greeting/farewell -> example::greeting::Farewell (name: \"Bo\")";
inline constexpr const char* kActivated =
    "activated example::greeting::GreetingService (bundle com_example_greeting)";
inline constexpr const char* kListedInactive =
    "example::greeting::GreetingService (bundle com_example_greeting): inactive";
inline constexpr const char* kListedActive =
    "example::greeting::GreetingService (bundle com_example_greeting): active";

// How often `piece` occurs in `text`, occurrences not overlapping.
std::size_t occurrences(const std::string& text, const std::string& piece);
// Each part followed by a line end.
std::string lines(const std::vector<std::string>& parts);
// Whether `text` is well-formed UTF-8 holding no control character but the line end.
bool validUtf8WithoutControls(const std::string& text);

// A scratch folder, removed after the test, to be given with --plugins.
class PluginFolders : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Links every bundle of the build's plug-in folder into the scratch folder.
  void linkBuiltBundles();

  std::filesystem::path folder;
};

// One library with two delayed components, Alpha and Beta, and a third, Broken, whose creation
// throws: the states shown are the runtime's, each activation is named by the message that
// caused it, and a failed creation is shown as such.
class TwoComponentBundle : public PluginFolders {
 protected:
  void SetUp() override;
  // The program on the scratch folder alone, which holds the built bundles and the twins.
  HostRun run(std::vector<std::string> arguments, const std::string& input = {});
};

// The line `list` shows for a component of the twins bundle.
std::string listed(const std::string& component, const std::string& state);
// `text` with every "bundleId" value replaced by ID: the bundle id depends on the installation
// order; the rest of the shape is fixed.
std::string withoutBundleIds(std::string text);

}  // namespace connector::host
