/*
 * Collects the library paths by walking the loaded objects with dl_iterate_phdr(), which passes
 * the vector to the callback as a plain pointer.
 */
#include "LoadedLibraries.h"

#include <link.h>

#include <cstddef>

namespace connector::host {

std::vector<std::string> loadedLibraries() {
  std::vector<std::string> names;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') {
          static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
        }
        // Any other value would end the walk early.
        return 0;
      },
      &names);
  return names;
}

}  // namespace connector::host
