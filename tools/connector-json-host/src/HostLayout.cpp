#include "HostLayout.h"

#include <filesystem>
#include <system_error>

namespace connector::host {

namespace {

std::filesystem::path canonicalOrSelf(const std::filesystem::path& path) {
  std::error_code failed;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(path, failed);
  return failed ? path : resolved;
}

}  // namespace

HostLayout HostLayout::forExecutable(const std::string& executable) {
  // A copied or installed program must not pick up a build tree that happens to still exist.
  if (canonicalOrSelf(executable) == canonicalOrSelf(QZ_HOST_BUILD_EXECUTABLE)) {
    return {QZ_HOST_BUILD_DECLARATIVE_SERVICES, QZ_HOST_BUILD_PLUGIN_FOLDER};
  }
  // Relative to the program's folder; an absolute path (an installed framework's runtime)
  // replaces it whole.
  const std::filesystem::path folder = std::filesystem::path(executable).parent_path();
  return {(folder / QZ_HOST_INSTALL_DECLARATIVE_SERVICES).lexically_normal().string(),
          (folder / QZ_HOST_INSTALL_PLUGIN_FOLDER).lexically_normal().string()};
}

}  // namespace connector::host
