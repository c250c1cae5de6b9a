// qz-bundle-check: the bundle checker of `connector-json-host check` as a program of its own,
// for the build (qz_check_bundle in cmake/BundleResources.cmake), where the host itself may not
// be built yet. Usage: qz-bundle-check LIBRARY... Exit status: 0 clean, 1 problems, 2 usage.
#include <iostream>
#include <string>
#include <vector>

#include "BundleCheck.h"

int main(int argc, char** argv) {
  const std::vector<std::string> libraries(argv + 1, argv + argc);
  if (libraries.empty() || libraries.front() == "--help") {
    std::cerr << "usage: qz-bundle-check LIBRARY...\n"
                 "Reports what is wrong with each bundle library, without loading it.\n";
    return libraries.empty() ? 2 : 0;
  }
  return connector::host::check::checkLibraries(libraries, std::cout, std::cerr, "qz-bundle-check");
}
