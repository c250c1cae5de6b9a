#pragma once
// HostLayout: where the program finds the Declarative Services runtime and its default plug-in
// folder. Both are compiled in twice, for the build tree and for the installation; the program
// uses the build tree's when it runs from the build tree and the installation's otherwise.
// A plain value; forExecutable() touches only the file system and throws std::bad_alloc only.
#include <string>

namespace connector::host {

struct HostLayout {
  std::string declarativeServices;  // the runtime's bundle library
  std::string pluginFolder;         // searched when no --plugins is given

  // The layout for the program file at `executable` (normally /proc/self/exe).
  static HostLayout forExecutable(const std::string& executable);
};

}  // namespace connector::host
