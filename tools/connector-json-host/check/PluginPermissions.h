#pragma once
// Whether someone other than a plug-in's owner could replace it before the host loads it.
//
// The host runs the code of every library under its plug-in folders, with its own rights. A
// library, or a folder on the way to it, that another local user may write lets that user choose
// what the host runs (sshd's StrictModes, sudo and ld.so refuse such files for the same reason).
// Writable by others means: writable by all users, or by a group that has members other than the
// owner (a group named after the owner and holding no one else is the owner's own). A folder that
// others may write is still safe when it is sticky (others cannot rename or remove what is not
// theirs) and what lies in it on the way is the host user's or root's.
//
// Plain functions over the file system; any thread; throw nothing but std::bad_alloc.
#include <filesystem>
#include <string>

namespace connector::host::check {

// Why the library at `file` is writable by others, checking the file the path leads to (through
// links), the folder holding that file, and each folder from `file`'s own up to `root`, which
// `file` lies below (an empty `root`: up to the file system's root). The text names the path and
// the reason ("<path> is writable by all users (mode 0777)", "... by the group staff (mode 0664)"),
// or is empty when nothing is.
std::string writableByOthers(const std::filesystem::path& file, const std::filesystem::path& root);

}  // namespace connector::host::check
