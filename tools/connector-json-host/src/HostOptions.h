#pragma once
// The rules of the host's command line that are more than CLI11's own, as plain functions so
// that the program and its tests share them. Any thread; throw std::bad_alloc only.
//
// logMaskFor: the records --log selects. One level name is a threshold, as in every logging tool:
//   error     errors only
//   warning   warnings and errors
//   debug     debug records, warnings and errors
//   trace     everything: trace entry and exit records too
// A comma-separated list instead selects exactly the items named (each a level name, or a 0x
// value as in QZ_LOG_MASK). Trace entry and exit records come as one switch: trace,
// trace_enter and trace_exit each select both, for one without the other shows only half of
// every call. Gives std::nullopt for an empty text or an unknown item.
//
// pluginFoldersFor: the folders searched for bundles: the default folder unless it is left out,
// then the folders given, in order, each once (a folder given twice, or the default given again,
// would offer its bundles twice).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace connector::host {

std::optional<std::uint32_t> logMaskFor(const std::string& text);

std::vector<std::string> pluginFoldersFor(const std::vector<std::string>& given,
                                          const std::string& defaultFolder, bool useDefault);

}  // namespace connector::host
