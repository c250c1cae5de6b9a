#pragma once
// ElfImage: what a 64-bit little-endian ELF file says about itself without being loaded, read the
// same way wherever the project looks at a library (installing a bundle, just before loading it,
// the bundle checker, the host's plug-in scan): the file's layout, the libraries it needs
// (DT_NEEDED), its soname, the symbols its dynamic symbol table defines, and where a named section
// lies in the file.
//
// Reading checks that the loader could map the file without touching a byte past its end: the
// program header table and every loadable segment's file bytes lie inside the file, as do the
// section table and the sections read. A file that passes can still be replaced or shrunk later;
// callers that load it read it again just before (see LibraryFile.h). Only headers and the few
// sections needed are read, with positioned reads, never the whole file; every offset, size and
// count is checked first, so a hostile or truncated file gives ElfError, never a crash or an
// allocation larger than the file.
//
// A plain value once read; safe to share between threads. Read() throws ElfError with a text meant
// for people ("not an ELF file", "truncated or corrupt: the segment 2 lies outside the file", ...)
// and std::bad_alloc.
#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "ByteSource.h"

namespace cppmicroservices::detail {

class ElfError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ElfImage final {
 public:
  // Whether `file` starts with the ELF magic, that is whether the loader would treat it as ELF.
  static bool HasElfMagic(const ByteSource& file);

  // How much is read: the layout and the sections (for installing and loading), also the
  // dynamic section (Needed(), Soname()), or also the dynamic symbol table (Defines()). What is
  // not read stays empty.
  enum class Parts { Layout, Dependencies, Everything };

  static ElfImage Read(const ByteSource& file, Parts parts);
  // The same for the file at `path`; ElfError also when it cannot be opened or is not a file.
  static ElfImage Open(const std::string& path, Parts parts = Parts::Everything);
  // The same for a file's bytes already in memory; for the fuzz targets.
  static ElfImage Parse(const std::string& bytes);

  struct Range {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
  };

  // ET_DYN; false for executables and other kinds.
  bool IsSharedLibrary() const noexcept { return sharedLibrary; }
  const std::vector<std::string>& Needed() const noexcept { return needed; }
  const std::string& Soname() const noexcept { return soname; }
  // Defined (not undefined) global or weak symbols of the dynamic symbol table.
  bool Defines(const std::string& symbol) const { return defined.count(symbol) != 0; }
  const std::set<std::string>& DefinedSymbols() const noexcept { return defined; }
  // The first section named `name` with bytes in the file; nullopt when there is none.
  std::optional<Range> Section(const std::string& name) const;
  std::uint64_t FileSize() const noexcept { return fileSize; }

 private:
  struct SectionEntry {
    std::string name;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
  };

  bool sharedLibrary = false;
  std::uint64_t fileSize = 0;
  std::vector<SectionEntry> sections;
  std::vector<std::string> needed;
  std::string soname;
  std::set<std::string> defined;
};

}  // namespace cppmicroservices::detail
