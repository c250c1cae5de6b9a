/*
 * Prepares scratch plug-in folders for tests of the host process and counts, checks or normalizes
 * the text it prints. A fixture makes a fresh folder in SetUp, fills it with links, and hands its
 * path to the program through runHost; TearDown deletes it. The text helpers keep no state between
 * calls.
 */
#include "HostCases.h"

#include <stdlib.h>

#include <system_error>

namespace connector::host {

namespace fs = std::filesystem;

// The search resumes behind each match, so "aa" is found twice in "aaaa", at 0 and 2. The piece
// must not be empty, or the search would never advance.
std::size_t occurrences(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos;
       at = text.find(piece, at + piece.size())) {
    ++count;
  }
  return count;
}

std::string lines(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) {
    text += part + "\n";
  }
  return text;
}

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
    // Bytes 0x80 to 0xc1 get length 0: they are continuation bytes or would lead an overlong
    // two-byte form. A lead of 0xe2 announces three bytes.
    const std::size_t length = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc2 ? 2 : 0;
    if (length == 0 || at + length > text.size()) {
      return false;
    }
    for (std::size_t i = 1; i < length; ++i) {
      if ((static_cast<unsigned char>(text[at + i]) & 0xc0) != 0x80) {
        return false;
      }
    }
    at += length;
  }
  return true;
}

void PluginFolders::SetUp() {
  std::string pattern = (fs::temp_directory_path() / "qzplugins.XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  folder = pattern;
}

void PluginFolders::TearDown() {
  std::error_code ignored;
  // This deletes the links themselves, not the built bundles they point to.
  fs::remove_all(folder, ignored);
}

void PluginFolders::linkBuiltBundles() {
  for (const auto& entry : fs::directory_iterator(QZ_TEST_PLUGIN_FOLDER)) {
    fs::create_symlink(entry.path(), folder / entry.path().filename());
  }
}

void TwoComponentBundle::SetUp() {
  PluginFolders::SetUp();
  linkBuiltBundles();
  fs::create_symlink(QZ_TEST_TWINS_BUNDLE, folder / "libtwins.so");
}

HostRun TwoComponentBundle::run(std::vector<std::string> arguments, const std::string& input) {
  arguments.insert(arguments.begin(), {"--no-default-plugins", "--plugins", folder.string()});
  return runHost(arguments, input);
}

std::string listed(const std::string& component, const std::string& state) {
  return component + " (bundle qz_host_test_twins): " + state + "\n";
}

std::string withoutBundleIds(std::string text) {
  const std::string key = "\"bundleId\":";
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    const std::size_t digits = at + key.size();
    // If the digits run to the end of the text, end is npos and replace stops at the last
    // character.
    const std::size_t end = text.find_first_not_of("0123456789", digits);
    text.replace(digits, end - digits, "ID");
  }
  return text;
}

}  // namespace connector::host
