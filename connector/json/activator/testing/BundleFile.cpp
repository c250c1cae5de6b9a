#include "BundleFile.h"

#include <elf.h>
#include <zip.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace qztest {

namespace {
template <class T>
T readAt(const std::string& bytes, std::uint64_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) {
    throw std::runtime_error("ELF structure outside the file");
  }
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}
}  // namespace

std::vector<std::string> elfSections(const std::string& elf, const std::string& name) {
  if (elf.size() < sizeof(Elf64_Ehdr) || std::memcmp(elf.data(), ELFMAG, SELFMAG) != 0 ||
      elf[EI_CLASS] != ELFCLASS64) {
    throw std::runtime_error("not a 64-bit ELF file");
  }
  const auto header = readAt<Elf64_Ehdr>(elf, 0);
  const auto section = [&](std::uint64_t index) {
    return readAt<Elf64_Shdr>(elf, header.e_shoff + index * header.e_shentsize);
  };
  const auto names = section(header.e_shstrndx);
  std::vector<std::string> found;
  for (std::uint64_t i = 0; i < header.e_shnum; ++i) {
    const auto current = section(i);
    const std::uint64_t at = names.sh_offset + current.sh_name;
    if (at >= elf.size()) {
      throw std::runtime_error("section name outside the file");
    }
    if (std::strncmp(elf.data() + at, name.c_str(), elf.size() - at) != 0) {
      continue;
    }
    if (current.sh_offset > elf.size() || elf.size() - current.sh_offset < current.sh_size) {
      throw std::runtime_error("section " + name + " outside the file");
    }
    found.push_back(elf.substr(current.sh_offset, current.sh_size));
  }
  return found;
}

ZipArchive::ZipArchive(std::string bytes) : data(std::move(bytes)) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(data.data(), data.size(), 0, &error);
  if (source != nullptr) {
    archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (archive == nullptr) {
      zip_source_free(source);
    }
  }
  if (archive == nullptr) {
    const std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw std::runtime_error("libzip cannot open the archive: " + message);
  }
  zip_error_fini(&error);
}

ZipArchive::~ZipArchive() {
  zip_discard(archive);
}

std::int64_t ZipArchive::size() const {
  return zip_get_num_entries(archive, 0);
}

std::string ZipArchive::name(std::uint64_t index) const {
  const char* entry = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
  if (entry == nullptr) {
    throw std::runtime_error("no entry " + std::to_string(index));
  }
  return entry;
}

std::string ZipArchive::read(std::uint64_t index) const {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, index, 0, &stat) != 0) {
    throw std::runtime_error("cannot stat entry " + std::to_string(index));
  }
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(zip_fopen_index(archive, index, 0),
                                                         &zip_fclose);
  if (!file) {
    throw std::runtime_error("cannot open entry " + std::to_string(index));
  }
  std::string content(stat.size, '\0');
  if (zip_fread(file.get(), content.data(), content.size()) !=
      static_cast<zip_int64_t>(content.size())) {
    throw std::runtime_error("cannot inflate entry " + std::to_string(index));
  }
  return content;
}

CommandResult runCommand(const std::string& command) {
  CommandResult result;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
  if (!pipe) {
    throw std::runtime_error("cannot run " + command);
  }
  char buffer[4096];
  std::size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) {
    result.output.append(buffer, count);
  }
  result.status = pclose(pipe.release());
  return result;
}

std::vector<std::string> definedDynamicSymbols(const std::string& nm, const std::string& library) {
  const auto result = runCommand("'" + nm + "' -D --defined-only '" + library + "' 2>&1");
  if (result.status != 0) {
    throw std::runtime_error("nm failed: " + result.output);
  }
  // Lines read "<value> <type> <name>"; the name is the last field.
  std::vector<std::string> names;
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) {
    const auto space = line.find_last_of(' ');
    if (!line.empty()) {
      names.push_back(space == std::string::npos ? line : line.substr(space + 1));
    }
  }
  return names;
}

}  // namespace qztest
