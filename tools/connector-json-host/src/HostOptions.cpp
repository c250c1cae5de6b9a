/*
 * Turns command-line text into values the host can use: a severity bit mask for the log, and a
 * list of plug-in folders free of duplicates. A mask text without a comma is tried as a threshold
 * first and as a single exact item second; a comma anywhere makes it a list whose items are
 * combined with OR. The folder list asks the file system whether two spellings mean the same
 * folder. Nothing is kept between calls.
 */
#include "HostOptions.h"

#include <algorithm>
#include <sstream>
#include <system_error>

#include <foundation/log/severity_mask.h>

namespace connector::host {

namespace {

namespace sev = foundation::log::severity;

constexpr std::uint32_t kTrace = sev::trace_enter | sev::trace_exit;

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) {
    return {};
  }
  // For " debug " the first kept index is 1 and the last 5, so the length is 5 - 1 + 1 = 5.
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The bits one list item names; nullopt when it names none.
std::optional<std::uint32_t> itemMask(const std::string& item) {
  if (item == "trace" || item == "trace_enter" || item == "trace_exit") {
    return kTrace;
  }
  if (item == "debug") {
    return sev::debug;
  }
  if (item == "warning") {
    return sev::warning;
  }
  if (item == "error") {
    return sev::error;
  }
  if (item.rfind("0x", 0) == 0 || item.rfind("0X", 0) == 0) {
    // Whatever the parser writes here counts as a refusal, so a malformed value selects nothing
    // instead of part of a mask.
    std::ostringstream unknown;
    const std::uint32_t mask = foundation::log::parse_mask(item, unknown);
    if (unknown.str().empty()) {
      return mask;
    }
  }
  return std::nullopt;
}

std::optional<std::uint32_t> threshold(const std::string& level) {
  if (level == "error") {
    return sev::error;
  }
  if (level == "warning") {
    return sev::warning | sev::error;
  }
  if (level == "debug") {
    return sev::debug | sev::warning | sev::error;
  }
  if (level == "trace" || level == "trace_enter" || level == "trace_exit") {
    return kTrace | sev::debug | sev::warning | sev::error;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> logMaskFor(const std::string& text) {
  if (text.find(',') == std::string::npos) {
    const std::string level = trimmed(text);
    if (const std::optional<std::uint32_t> mask = threshold(level)) {
      return mask;
    }
    // Level names were caught above, so in practice this accepts a lone hexadecimal value, taken
    // exactly and not as a threshold.
    return level.empty() ? std::nullopt : itemMask(level);
  }
  std::uint32_t mask = 0;
  std::istringstream items(text);
  std::string item;
  // Tells a list without items (",") from one whose mask is 0 ("0x0,"), which is valid.
  bool any = false;
  while (std::getline(items, item, ',')) {
    item = trimmed(item);
    if (item.empty()) {
      continue;
    }
    const std::optional<std::uint32_t> bits = itemMask(item);
    if (!bits) {
      return std::nullopt;
    }
    mask |= *bits;
    any = true;
  }
  return any ? std::optional<std::uint32_t>(mask) : std::nullopt;
}

std::vector<std::string> pluginFoldersFor(const std::vector<std::string>& given,
                                          const std::string& defaultFolder, bool useDefault) {
  std::vector<std::string> folders;
  const auto add = [&folders](const std::string& folder) {
    const bool known = std::any_of(folders.begin(), folders.end(), [&](const std::string& f) {
      std::error_code failed;
      // The text comparison also catches a missing folder given twice, for which equivalent()
      // reports an error and returns false.
      return f == folder || std::filesystem::equivalent(f, folder, failed);
    });
    if (!known) {
      folders.push_back(folder);
    }
  };
  if (useDefault) {
    std::error_code failed;
    // An installation without bundles of its own has no default folder; only a folder the user
    // names must exist.
    if (std::filesystem::is_directory(defaultFolder, failed)) {
      add(defaultFolder);
    }
  }
  for (const std::string& folder : given) {
    add(folder);
  }
  return folders;
}

}  // namespace connector::host
