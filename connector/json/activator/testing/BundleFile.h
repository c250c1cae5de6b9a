#pragma once
// Reading a built bundle library the way the framework does, but with standard tools: the ELF
// section that carries the resource archive, that archive opened with libzip, and the library's
// dynamic symbol table as nm prints it. Everything throws std::runtime_error on a failure.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct zip;

#include <qz/testing/Files.h>

namespace qztest {

using qz::testing::readFile;

// Bytes of every section called `name`, in section-table order (64-bit ELF only).
std::vector<std::string> elfSections(const std::string& elf, const std::string& name);

// A ZIP archive held in memory and opened read-only with consistency checks.
class ZipArchive {
 public:
  explicit ZipArchive(std::string bytes);
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  zip* get() const noexcept { return archive; }
  const std::string& bytes() const noexcept { return data; }
  std::int64_t size() const;
  std::string name(std::uint64_t index) const;
  std::string read(std::uint64_t index) const;

 private:
  std::string data;
  zip* archive = nullptr;
};

// The names that `nm -D --defined-only` lists for a library, in its order.
std::vector<std::string> definedDynamicSymbols(const std::string& nm, const std::string& library);

// Output and exit status of a shell command.
struct CommandResult {
  int status = -1;
  std::string output;
};
CommandResult runCommand(const std::string& command);

}  // namespace qztest
