#pragma once
// findBundleFiles: the bundle libraries of one plug-in folder, that is every file named *.so
// below it, searched recursively and returned in name order. A folder that the host cannot walk
// whole still gives what it can: each entry it skips (a link to nothing, a link loop or a folder
// reached twice, a folder or file it cannot read, a folder it cannot open for want of file
// handles) is named on `problems` with the reason, and the walk goes on with the rest. One
// folder is open at a time, however deep the tree, and the walk keeps no call stack per level.
//
// Throws HostUsageError when `folder` itself cannot be read (FrameworkHost.h), std::bad_alloc.
// Touches only the file system; any thread.
#include <filesystem>
#include <ostream>
#include <vector>

namespace connector::host {

std::vector<std::filesystem::path> findBundleFiles(const std::filesystem::path& folder,
                                                   std::ostream& problems);

}  // namespace connector::host
