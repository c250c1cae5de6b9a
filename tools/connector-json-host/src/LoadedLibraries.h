#pragma once
// The libraries the process has loaded, as the C library's link map names them.
#include <string>
#include <vector>

namespace connector::host {

// The paths of the loaded libraries, in the order they were loaded (the C library appends new
// ones); the program itself and the unnamed entries (the vDSO) are left out. Thread-safe.
std::vector<std::string> loadedLibraries();

}  // namespace connector::host
