/*
 * Turns the paths given to `check` into a flat list of libraries, then checks them and reports as
 * text or as one JSON document. librariesOf goes first; if it refuses a path, runCheck returns
 * before any library is checked and `out` stays untouched. Text mode leaves output and status to
 * checkLibraries, while JSON mode checks each library itself and derives the status from the total
 * count.
 */
#include "CheckCommand.h"

#include <filesystem>
#include <map>
#include <sstream>
#include <system_error>

#include <Poco/JSON/Array.h>

#include "BundleCheck.h"
#include "DisplayText.h"
#include "FrameworkHost.h"
#include "JsonReport.h"
#include "PluginScan.h"

namespace connector::host::check {

namespace fs = std::filesystem;

namespace {

constexpr int kClean = 0;
constexpr int kProblems = 1;
// Kept apart from kProblems so that scripts can tell a wrong path from a bad library.
constexpr int kInputError = 2;

// The libraries the paths name, or the reason the first unusable path gives.
bool librariesOf(const std::vector<std::string>& paths, std::vector<std::string>& libraries,
                 std::ostream& err, const std::string& program) {
  for (const std::string& path : paths) {
    std::error_code failed;
    const fs::file_status status = fs::status(path, failed);
    if (!fs::exists(status)) {
      err << program << ": cannot read " << displayText(path) << ": no such file or folder\n";
      return false;
    }
    // A file is taken whatever its name; one that is no library is then reported as a problem, not
    // as an input error.
    if (!fs::is_directory(status)) {
      libraries.push_back(path);
      continue;
    }
    std::ostringstream skipped;
    std::vector<fs::path> found;
    try {
      found = findBundleFiles(path, skipped);
    } catch (const HostUsageError& e) {
      err << program << ": " << displayText(e.what()) << "\n";
      return false;
    }
    // The search's notes were collected so that each line can get the program's name in front.
    // They do not stop the check.
    std::istringstream lines(skipped.str());
    for (std::string line; std::getline(lines, line);) {
      err << program << ": " << line << "\n";
    }
    if (found.empty()) {
      err << program << ": no bundle libraries (*.so) in " << displayText(path) << "\n";
      return false;
    }
    for (const fs::path& file : found) {
      libraries.push_back(file.string());
    }
  }
  return true;
}

}  // namespace

int runCheck(const std::vector<std::string>& paths, bool json, std::ostream& out, std::ostream& err,
             const std::string& program) {
  std::vector<std::string> libraries;
  if (!librariesOf(paths, libraries, err, program)) {
    return kInputError;
  }
  if (!json) {
    return checkLibraries(libraries, out, err, program);
  }
  // Read once, so that all libraries are compared with the same state of this process.
  const std::map<std::string, std::string> loaded = loadedFrameworkLibraries();
  Poco::JSON::Array::Ptr list = new Poco::JSON::Array;
  std::size_t count = 0;
  for (const std::string& library : libraries) {
    Poco::JSON::Array::Ptr problems = new Poco::JSON::Array;
    for (const Problem& problem : checkLibrary(library, loaded)) {
      Poco::JSON::Object::Ptr entry = orderedObject();
      entry->set("component", textOrNull(problem.component));
      entry->set("text", problem.text);
      problems->add(entry);
      ++count;
    }
    Poco::JSON::Object::Ptr entry = orderedObject();
    entry->set("library", library);
    entry->set("problems", problems);
    list->add(entry);
  }
  writeReport(out, {{"libraries", list}, {"problems", count}});
  out.flush();
  return count == 0 ? kClean : kProblems;
}

}  // namespace connector::host::check
