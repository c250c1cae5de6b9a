/*
 * Guards the time between installing a library and mapping it. StampOf captures a file's identity,
 * WhyNotMappable reads its ELF layout, and CheckBeforeLoading combines both, throwing on the first
 * mismatch.
 */
#include "LibraryFile.h"

#include <sys/stat.h>

#include <stdexcept>

#include "ByteSource.h"
#include "ElfImage.h"

namespace cppmicroservices::detail {

std::optional<FileStamp> StampOf(const std::string& path) {
  struct stat info {};
  // Any stat failure gives nullopt, a denied path as much as an absent file.
  if (path.empty() || ::stat(path.c_str(), &info) != 0) {
    return std::nullopt;
  }
  FileStamp stamp;
  stamp.device = static_cast<std::uint64_t>(info.st_dev);
  stamp.inode = static_cast<std::uint64_t>(info.st_ino);
  stamp.size = static_cast<std::uint64_t>(info.st_size);
  stamp.modifiedSeconds = static_cast<std::int64_t>(info.st_mtim.tv_sec);
  stamp.modifiedNanoseconds = static_cast<std::int64_t>(info.st_mtim.tv_nsec);
  return stamp;
}

std::string WhyNotMappable(const std::string& location) {
  bool exists = false;
  const auto file = FileSource::Open(location, exists);
  if (!file || !ElfImage::HasElfMagic(*file)) {
    return {};
  }
  try {
    // Layout suffices: Read checks the segments before it returns there, and the image itself is
    // discarded.
    ElfImage::Read(*file, ElfImage::Parts::Layout);
  } catch (const ElfError& e) {
    return e.what();
  }
  return {};
}

void CheckBeforeLoading(const std::string& location, const std::optional<FileStamp>& installed) {
  // A file deleted since install also counts as changed, since nullopt differs from a stamp.
  // Without an installed stamp only the layout check below applies.
  if (installed && StampOf(location) != installed) {
    throw std::runtime_error(location +
                             " changed since its bundle was installed; it is not loaded: "
                             "reinstall the bundle");
  }
  if (const std::string reason = WhyNotMappable(location); !reason.empty()) {
    throw std::runtime_error(location + " cannot be loaded safely: " + reason);
  }
}

}  // namespace cppmicroservices::detail
