/*
 * Walks a folder tree with a stack of pending folders and collects the readable .so files. Each
 * popped folder is checked by device and inode, then listed whole; its subfolders go back on the
 * stack. Failures are turned into text by the reason overloads and reported through skipped, and
 * the walk goes on; failing to list the start folder throws instead.
 */
#include "PluginScan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "DisplayText.h"
#include "FrameworkHost.h"

namespace connector::host {

namespace fs = std::filesystem;

namespace {

using FileId = std::pair<dev_t, ino_t>;

void skipped(std::ostream& problems, const fs::path& entry, const std::string& why) {
  problems << "skipped " << displayText(entry.string()) << ": " << why << "\n";
}

// The entries of one folder, read whole so that its handle is closed before any subfolder is
// opened. False, with the reason in `failed`, when the folder cannot be read.
bool entriesOf(const fs::path& folder, std::vector<fs::path>& entries, std::error_code& failed) {
  fs::directory_iterator it(folder, failed);
  // A failed open or increment sets the error code, which ends the loop; the caller then drops the
  // entries gathered so far.
  for (; !failed && it != fs::directory_iterator(); it.increment(failed)) {
    entries.push_back(it->path());
  }
  return !failed;
}

// Declared ahead because the errno overload below calls it.
std::string reason(const std::error_code& failed);

std::string reason(int error) {
  return reason(std::error_code(error, std::generic_category()));
}

std::string reason(const std::error_code& failed) {
  if (failed == std::errc::too_many_files_open ||
      failed == std::errc::too_many_files_open_in_system) {
    return "cannot open it: " + failed.message() + " (raise the limit with ulimit -n)";
  }
  return "cannot read it: " + failed.message();
}

}  // namespace

std::vector<fs::path> findBundleFiles(const fs::path& folder, std::ostream& problems) {
  std::vector<fs::path> files;
  std::set<FileId> searched;  // folders by identity: a link back up the tree is walked once
  std::vector<fs::path> pending{folder};
  bool top = true;
  while (!pending.empty()) {
    const fs::path current = std::move(pending.back());
    pending.pop_back();
    struct stat info {};
    if (::stat(current.c_str(), &info) != 0) {
      skipped(problems, current, reason(errno));
      continue;
    }
    // stat followed any link, so two paths to one folder give the same pair and the second insert
    // fails.
    if (!searched.insert({info.st_dev, info.st_ino}).second) {
      skipped(problems, current, "a link to a folder searched already");
      continue;
    }
    std::vector<fs::path> entries;
    std::error_code failed;
    if (!entriesOf(current, entries, failed)) {
      if (top) {
        throw HostUsageError("cannot read plug-in folder " + folder.string() + ": " +
                             failed.message());
      }
      skipped(problems, current, reason(failed));
      continue;
    }
    top = false;
    // Reversed, so that subfolders are taken from the back in name order.
    std::sort(entries.begin(), entries.end(), std::greater<>());
    // With subfolders a and b, b is pushed first and a last, so a is popped next and its subtree
    // is walked before b.
    for (const fs::path& entry : entries) {
      struct stat own {};
      struct stat target {};
      if (::lstat(entry.c_str(), &own) != 0) {
        skipped(problems, entry, reason(errno));
        continue;
      }
      if (::stat(entry.c_str(), &target) != 0) {
        // Saved at once, since read_symlink may overwrite errno.
        const int error = errno;
        std::error_code ignored;
        const std::string to = displayText(fs::read_symlink(entry, ignored).string());
        if (S_ISLNK(own.st_mode) && error == ENOENT) {
          skipped(problems, entry, "a link to " + to + ", which does not exist");
        } else if (S_ISLNK(own.st_mode) && error == ELOOP) {
          skipped(problems, entry, "a link loop (" + to + " leads back to itself)");
        } else {
          skipped(problems, entry, reason(error));
        }
        continue;
      }
      if (S_ISDIR(target.st_mode)) {
        pending.push_back(entry);
      } else if (entry.extension() == ".so" && S_ISREG(target.st_mode)) {
        if (::access(entry.c_str(), R_OK) != 0) {
          skipped(problems, entry, reason(errno));
          continue;
        }
        files.push_back(entry);
      }
    }
  }
  // Paths compare element by element, so a/z.so comes before a.so.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace connector::host
