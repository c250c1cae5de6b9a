/*
 * Extracts the needed libraries, soname, defined dynamic symbols and section positions of an ELF
 * shared library from its section table. open() and parse() differ only in the Source they wrap;
 * both hand it to read(), which does the work. read() goes from the identification bytes to the
 * header, the section table and the section names, then visits the dynamic symbol table and
 * dynamic section, and each step relies on the checks before it. The finished image holds copies
 * only, so the Source can go away as soon as read() returns.
 */
#include "ElfImage.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace connector::host::check {

namespace {}  // namespace

// Derived classes must set `size` in their constructor and call checkRange() before touching any
// bytes: the range checks, and so the limit on allocations, rest on it.
class ElfImage::Source {
 public:
  virtual ~Source() = default;
  // Exactly [offset, offset + length); `what` names the part in the error.
  virtual std::string read(std::uint64_t offset, std::uint64_t length, const char* what) const = 0;
  std::uint64_t size = 0;

 protected:
  void checkRange(std::uint64_t offset, std::uint64_t length, const char* what) const {
    // Written without offset + length, which could wrap around for forged 64-bit values. With size
    // 100, offset 90 and length 20, the second test compares 20 with the 10 bytes left and throws;
    // the first test keeps that subtraction from going below zero.
    if (offset > size || length > size - offset) {
      throw ElfError(std::string("truncated or corrupt: the ") + what + " lies outside the file");
    }
  }
};

namespace {

class Memory final : public ElfImage::Source {
 public:
  explicit Memory(const std::string& imageBytes) : bytes(imageBytes) { size = imageBytes.size(); }
  std::string read(std::uint64_t offset, std::uint64_t length, const char* what) const override {
    checkRange(offset, length, what);
    return bytes.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
  }

 private:
  // A reference, not a copy: the caller's string must outlive this object. parse() meets that by
  // using it within a single call.
  const std::string& bytes;
};

class File final : public ElfImage::Source {
 public:
  explicit File(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd < 0) {
      throw ElfError(std::string("cannot open it: ") + std::strerror(errno));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
      throw ElfError(std::string("cannot read it: ") + std::strerror(errno));
    }
    // Only a regular file has an st_size that the range checks can rely on.
    if (!S_ISREG(info.st_mode)) {
      throw ElfError("not a regular file");
    }
    size = static_cast<std::uint64_t>(info.st_size);
  }
  ~File() override { ::close(fd); }
  // The descriptor has one owner; a copy would close it a second time.
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  std::string read(std::uint64_t offset, std::uint64_t length, const char* what) const override {
    checkRange(offset, length, what);
    // Allocated only after the range check, so a forged length cannot ask for more than the file
    // holds.
    std::string bytes(static_cast<std::size_t>(length), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
      // pread() may deliver fewer bytes than asked for, so the loop continues at `done`. It leaves
      // the file position alone, so reads do not depend on each other's order.
      const ssize_t got =
          ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) {
        continue;
      }
      // Zero means the file ended before the size taken at opening, for example because it was
      // shortened since. errno says nothing then, so it is left out of the text.
      if (got <= 0) {
        throw ElfError(std::string("cannot read the ") + what +
                       (got < 0 ? std::string(": ") + std::strerror(errno) : std::string()));
      }
      done += static_cast<std::size_t>(got);
    }
    return bytes;
  }

 private:
  int fd;
};

// Copies a structure out of the bytes, because they need not be aligned for T. There is no range
// check here: the caller guarantees that offset + sizeof(T) lies within `bytes`.
template <class T>
T at(const std::string& bytes, std::uint64_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// A NUL-terminated name at `offset` of a string table; an offset outside it is corruption.
std::string nameAt(const std::string& table, std::uint64_t offset, const char* what) {
  // For the five-byte table "\0foo\0", offset 1 gives "foo", offset 2 gives "oo" (names may share
  // a tail), offset 0 gives the empty name, and offset 5 throws.
  if (offset >= table.size()) {
    throw ElfError(std::string("corrupt: a ") + what + " name lies outside its string table");
  }
  const std::size_t end = table.find('\0', static_cast<std::size_t>(offset));
  if (end == std::string::npos) {
    throw ElfError(std::string("corrupt: a ") + what + " name is not terminated");
  }
  return table.substr(static_cast<std::size_t>(offset), end - static_cast<std::size_t>(offset));
}

}  // namespace

ElfImage ElfImage::open(const std::string& path, bool symbols) {
  return read(File(path), symbols);
}

ElfImage ElfImage::parse(const std::string& bytes) {
  return read(Memory(bytes), true);
}

ElfImage ElfImage::read(const Source& file, bool symbols) {
  ElfImage image;
  image.fileSize_ = file.size;
  // The size is tested first so that a very short or empty file is called "not an ELF file" rather
  // than truncated.
  if (file.size < EI_NIDENT || file.read(0, SELFMAG, "ELF magic") != std::string(ELFMAG, SELFMAG)) {
    throw ElfError("not an ELF file");
  }
  const std::string ident = file.read(0, EI_NIDENT, "ELF identification");
  if (ident[EI_CLASS] != ELFCLASS64 || ident[EI_DATA] != ELFDATA2LSB) {
    throw ElfError("not a 64-bit little-endian ELF file");
  }
  // The 64-bit structures fit only once the identification has been checked. A file that ends
  // between it and the full header fails in this read as truncated.
  const auto header = at<Elf64_Ehdr>(file.read(0, sizeof(Elf64_Ehdr), "ELF header"), 0);
  if (header.e_type != ET_DYN) {
    throw ElfError("not a shared library (ELF type " + std::to_string(header.e_type) + ")");
  }
  if (header.e_shnum == 0 || header.e_shoff == 0) {
    throw ElfError("no section table");
  }
  // The count is 16 bits wide, so a forged one costs at most 64 KiB entries, and only if the file
  // holds them.
  if (header.e_shentsize != sizeof(Elf64_Shdr)) {
    throw ElfError("corrupt: unexpected section header size");
  }
  const std::string table = file.read(
      header.e_shoff, std::uint64_t{header.e_shnum} * sizeof(Elf64_Shdr), "section table");
  std::vector<Elf64_Shdr> raw(header.e_shnum);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    raw[i] = at<Elf64_Shdr>(table, i * sizeof(Elf64_Shdr));
  }
  // A SHT_NOBITS section such as .bss has a size but no bytes in the file, so its offset and size
  // must not be used for reading.
  const auto contents = [&](const Elf64_Shdr& section, const char* what) {
    return section.sh_type == SHT_NOBITS ? std::string()
                                         : file.read(section.sh_offset, section.sh_size, what);
  };
  if (header.e_shstrndx >= raw.size()) {
    throw ElfError("corrupt: the section name table index is out of range");
  }
  const std::string names = contents(raw[header.e_shstrndx], "section name table");
  for (const Elf64_Shdr& section : raw) {
    // Recording size 0 for sections without file bytes is what makes section() answer nullopt for
    // them. One bad section name rejects the whole file.
    image.sections.push_back(
        {nameAt(names, section.sh_name, "section"), section.sh_type, section.sh_link,
         section.sh_type == SHT_NOBITS ? 0 : section.sh_offset,
         section.sh_type == SHT_NOBITS ? 0 : section.sh_size, section.sh_entsize});
  }
  // sh_link is the index of the string table that a section's name offsets refer to; it comes from
  // the file, so it is checked before use.
  const auto linkedStrings = [&](const Elf64_Shdr& section, const char* what) {
    if (section.sh_link >= raw.size()) {
      throw ElfError(std::string("corrupt: the ") + what + " names no valid string table");
    }
    return contents(raw[section.sh_link], what);
  };
  for (const Elf64_Shdr& section : raw) {
    if (section.sh_type == SHT_DYNSYM && symbols) {
      // The loop below steps by sizeof(Elf64_Sym), so another entry size would make it read fields
      // at wrong places.
      if (section.sh_entsize != sizeof(Elf64_Sym)) {
        throw ElfError("corrupt: unexpected dynamic symbol size");
      }
      const std::string symbolTable = contents(section, "dynamic symbol table");
      const std::string strings = linkedStrings(section, "dynamic symbol table");
      for (std::uint64_t at_ = 0; at_ + sizeof(Elf64_Sym) <= symbolTable.size();
           at_ += sizeof(Elf64_Sym)) {
        const auto symbol = at<Elf64_Sym>(symbolTable, at_);
        const unsigned binding = ELF64_ST_BIND(symbol.st_info);
        // Undefined symbols are imports and local ones cannot be found by other libraries; neither
        // counts as exported.
        if (symbol.st_shndx != SHN_UNDEF && (binding == STB_GLOBAL || binding == STB_WEAK) &&
            symbol.st_name != 0) {
          image.defined.insert(nameAt(strings, symbol.st_name, "symbol"));
        }
      }
    } else if (section.sh_type == SHT_DYNAMIC) {
      const std::string entries = contents(section, "dynamic section");
      const std::string strings = linkedStrings(section, "dynamic section");
      for (std::uint64_t at_ = 0; at_ + sizeof(Elf64_Dyn) <= entries.size();
           at_ += sizeof(Elf64_Dyn)) {
        const auto entry = at<Elf64_Dyn>(entries, at_);
        // DT_NULL ends the list; whatever fills the rest of the section is not an entry.
        if (entry.d_tag == DT_NULL) {
          break;
        }
        if (entry.d_tag == DT_NEEDED) {
          image.needed_.push_back(nameAt(strings, entry.d_un.d_val, "needed library"));
        } else if (entry.d_tag == DT_SONAME) {
          image.soname_ = nameAt(strings, entry.d_un.d_val, "library");
        }
      }
    }
  }
  return image;
}

std::optional<ElfImage::Range> ElfImage::section(const std::string& name) const {
  for (const Section& section : sections) {
    // An empty section is passed over, so a later one of the same name that has bytes can still be
    // found.
    if (section.name == name && section.size != 0) {
      return Range{section.offset, section.size};
    }
  }
  return std::nullopt;
}

}  // namespace connector::host::check
