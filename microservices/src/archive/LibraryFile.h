#pragma once
// The library file behind an installed bundle, as the framework saw it when installing it, and the
// check made just before the library is mapped.
//
// A library is read at install (its archive, its ELF layout: ElfImage.h) and mapped much later,
// when its bundle first starts; anyone who can write the file may shrink or replace it meanwhile.
// Mapping a file shorter than its segments faults (SIGBUS) at the first touch of the missing
// pages, in whichever thread touches them. So the file is compared with what was installed and
// its layout read again right before it is mapped. A change after that check cannot be seen; the
// host refuses plug-in files that users other than their owner may write (PluginPermissions.h in
// the host), which is what keeps that window closed in practice.
//
// Plain functions over values; any thread. CheckBeforeLoading throws std::runtime_error, the
// others nothing but std::bad_alloc.
#include <cstdint>
#include <optional>
#include <string>

namespace cppmicroservices::detail {

// What identifies one version of a file: which file it is, how long, when its bytes last changed.
// A change of owner or mode is not a change of the library.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;

  bool operator==(const FileStamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modifiedSeconds == other.modifiedSeconds &&
           modifiedNanoseconds == other.modifiedNanoseconds;
  }
  bool operator!=(const FileStamp& other) const { return !(*this == other); }
};

// The stamp of the file at `path`, following links; nullopt when there is nothing there.
std::optional<FileStamp> StampOf(const std::string& path);

// Why the loader could not map the file at `location` without reading past its end, or "" when
// it could or when it is no ELF file (the loader refuses those before mapping anything) or absent.
std::string WhyNotMappable(const std::string& location);

// Refuses to let the library at `location` be mapped when it differs from `installed` (the stamp
// taken when its bundle was installed; nullopt when there was no file then) or when the loader
// could not map it without reading past its end. The text names the location and the reason:
//   "<location> changed since its bundle was installed; it is not loaded: reinstall the bundle"
//   "<location> cannot be loaded safely: <reason>"
void CheckBeforeLoading(const std::string& location, const std::optional<FileStamp>& installed);

}  // namespace cppmicroservices::detail
