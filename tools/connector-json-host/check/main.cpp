// qz-bundle-check: the bundle checker of `connector-json-host check` as a program of its own,
// for the build (qz_check_bundle in cmake/BundleResources.cmake), where the host itself may not
// be built yet, and for a bundle author's kit. Usage: qz-bundle-check [--json] PATH...
// (libraries, or folders searched for them). Exit status: 0 clean, 1 problems, 2 usage or input.
#include <iostream>
#include <string>
#include <vector>

#include "CheckCommand.h"

int main(int argc, char** argv) {
  constexpr const char* kProgram = "qz-bundle-check";
  std::vector<std::string> paths;
  bool json = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::cout << "usage: " << kProgram
                << " [--json] PATH...\n"
                   "Reports what is wrong with each bundle library, without loading it; a folder "
                   "is searched for them.\n"
                   "Exit status: 0 clean, 1 problems found, 2 usage or input error.\n";
      return 0;
    }
    if (argument == "--json") {
      json = true;
    } else if (argument.rfind("-", 0) == 0 && argument != "-") {
      std::cerr << kProgram << ": unknown option " << argument << "\n";
      return 2;
    } else {
      paths.push_back(argument);
    }
  }
  if (paths.empty()) {
    std::cerr << kProgram
              << ": no library or folder given\nRun with --help for more information.\n";
    return 2;
  }
  return connector::host::check::runCheck(paths, json, std::cout, std::cerr, kProgram);
}
