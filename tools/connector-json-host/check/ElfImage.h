#pragma once
// ElfImage: what a 64-bit little-endian ELF shared library says about itself without being
// loaded: the libraries it needs (DT_NEEDED), the symbols its dynamic symbol table defines, and
// where a named section lies in the file. Reads the headers and the few sections it needs with
// positioned reads, never the whole file, and checks every offset, size and count against the
// file, so a hostile or truncated file gives ElfError, never a crash or an allocation larger
// than the file.
//
// A plain value once opened; safe to share between threads. open() throws ElfError with a text
// meant for people ("not an ELF file", "truncated: ...", ...) and std::bad_alloc.
#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace connector::host::check {

class ElfError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ElfImage final {
 public:
  // `symbols` false leaves the dynamic symbol table unread (defines() is then always false),
  // for callers that want only the needed libraries.
  static ElfImage open(const std::string& path, bool symbols = true);
  // The same for a file's bytes already in memory; for the fuzz target.
  static ElfImage parse(const std::string& bytes);

  struct Range {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
  };

  const std::vector<std::string>& needed() const noexcept { return needed_; }
  const std::string& soname() const noexcept { return soname_; }
  // Defined (not undefined) global or weak symbols of the dynamic symbol table.
  bool defines(const std::string& symbol) const { return defined.count(symbol) != 0; }
  const std::set<std::string>& definedSymbols() const noexcept { return defined; }
  // The section's bytes in the file; nullopt when there is none or it occupies no bytes.
  std::optional<Range> section(const std::string& name) const;
  std::uint64_t fileSize() const noexcept { return fileSize_; }

  // Where the bytes come from: a file read by ranges, or memory.
  class Source;

 private:
  static ElfImage read(const Source& source, bool symbols);

  struct Section {
    std::string name;
    std::uint32_t type = 0;
    std::uint32_t link = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t entrySize = 0;
  };

  std::uint64_t fileSize_ = 0;
  std::vector<Section> sections;
  std::vector<std::string> needed_;
  std::string soname_;
  std::set<std::string> defined;
};

}  // namespace connector::host::check
