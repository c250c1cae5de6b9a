#include "PluginPermissions.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>
#include <vector>

namespace connector::host::check {

namespace fs = std::filesystem;

namespace {

std::string userName(uid_t user) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return {};
  }
  return entry.pw_name;
}

// Whether the group `group` may hold users other than `owner` and root. The owner's own group
// (named after it, no one else listed) and root's group with no one listed hold nobody else;
// users whose primary group it is are not listed, hence the name test.
bool groupHasOthers(gid_t group, uid_t owner, std::string& name) {
  std::vector<char> buffer(65536);
  struct group entry {};
  struct group* found = nullptr;
  if (::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    name = std::to_string(group);
    return true;
  }
  name = entry.gr_name;
  const std::string ownerName = userName(owner);
  if (group != 0 && (ownerName.empty() || name != ownerName)) {
    return true;
  }
  for (char** member = entry.gr_mem; *member != nullptr; ++member) {
    if (*member != ownerName && std::string(*member) != "root") {
      return true;
    }
  }
  return false;
}

// Who besides the owner and root may write what `info` describes, or "" when nobody.
std::string otherWriters(const struct stat& info) {
  if ((info.st_mode & S_IWOTH) != 0) {
    return "all users";
  }
  std::string group;
  if ((info.st_mode & S_IWGRP) != 0 && groupHasOthers(info.st_gid, info.st_uid, group)) {
    return "the group " + group;
  }
  return {};
}

std::string problem(const fs::path& path, const std::string& writers, const struct stat& info) {
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
  return path.string() + " is writable by " + writers + " (mode " + mode + ")";
}

fs::path normal(const fs::path& path) {
  std::error_code ignored;
  fs::path out = fs::absolute(path, ignored).lexically_normal();
  if (out.filename().empty() && out.has_parent_path()) {
    out = out.parent_path();  // a trailing separator
  }
  return out;
}

// Checks `folder` holding an entry owned by `childOwner`: a sticky folder keeps others from
// replacing what is the host user's or root's.
std::string folderProblem(const fs::path& folder, uid_t childOwner, uid_t& folderOwner) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    return {};  // what cannot be read cannot be loaded either; the scan says so
  }
  folderOwner = info.st_uid;
  const std::string writers = otherWriters(info);
  if (writers.empty()) {
    return {};
  }
  const bool ownChild = childOwner == ::geteuid() || childOwner == 0;
  if ((info.st_mode & S_ISVTX) != 0 && ownChild) {
    return {};
  }
  return problem(folder, writers, info);
}

}  // namespace

std::string writableByOthers(const fs::path& file, const fs::path& root) {
  struct stat target {};
  struct stat own {};
  if (::stat(file.c_str(), &target) != 0 || ::lstat(file.c_str(), &own) != 0) {
    return {};
  }
  const fs::path path = normal(file);
  std::error_code failed;
  const fs::path resolved = fs::canonical(path, failed);
  const bool linked = !failed && resolved != path;
  if (const std::string writers = otherWriters(target); !writers.empty()) {
    return problem(linked ? resolved : path, writers, target);
  }
  uid_t ignored = 0;
  if (linked) {
    if (std::string found = folderProblem(resolved.parent_path(), target.st_uid, ignored);
        !found.empty()) {
      return found;
    }
  }
  const fs::path top = root.empty() ? path.root_path() : normal(root);
  uid_t childOwner = own.st_uid;
  for (fs::path folder = path.parent_path();; folder = folder.parent_path()) {
    uid_t folderOwner = 0;
    if (std::string found = folderProblem(folder, childOwner, folderOwner); !found.empty()) {
      return found;
    }
    childOwner = folderOwner;
    if (folder == top || folder == folder.parent_path() ||
        folder.native().size() <= top.native().size()) {
      return {};
    }
  }
}

}  // namespace connector::host::check
