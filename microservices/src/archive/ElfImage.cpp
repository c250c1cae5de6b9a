/*
 * Reads an ELF file by ranges into a plain ElfImage and throws ElfError when its parts contradict
 * each other. Open and Parse only wrap a path or a byte string in a source for Read, which checks
 * identification, headers, section table and segments before it decodes names, dependencies or
 * symbols. ReadPart guards byte ranges and NameAt guards string offsets, so the decoding loops
 * work on copies whose bounds are known.
 */
#include "ElfImage.h"

#include <elf.h>

#include <cerrno>
#include <cstring>

namespace cppmicroservices::detail {

namespace {

// Exactly [offset, offset + length) of `file`; `what` names the part in the error.
std::string ReadPart(const ByteSource& file, std::uint64_t offset, std::uint64_t length,
                     const char* what) {
  // Checked before the string is allocated: a section claiming 4 GiB in a 10 KiB file throws here
  // instead of reserving that memory.
  if (!file.Contains(offset, length)) {
    throw ElfError(std::string("truncated or corrupt: the ") + what + " lies outside the file");
  }
  std::string bytes(static_cast<std::size_t>(length), '\0');
  if (length != 0 &&
      !file.Read(offset, bytes.size(), reinterpret_cast<unsigned char*>(bytes.data()))) {
    throw ElfError(std::string("cannot read the ") + what);
  }
  return bytes;
}

// Copies with memcpy because the offset need not be aligned for T. Nothing is checked here: the
// caller guarantees that offset + sizeof(T) lies within `bytes`.
template <class T>
T At(const std::string& bytes, std::uint64_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// A NUL-terminated name at `offset` of a string table; an offset outside it is corruption.
std::string NameAt(const std::string& table, std::uint64_t offset, const char* what) {
  if (offset >= table.size()) {
    throw ElfError(std::string("corrupt: a ") + what + " name lies outside its string table");
  }
  // For a table holding NUL, "libm", NUL and offset 1, end is 5 and the result is the 4 characters
  // between.
  const std::size_t end = table.find('\0', static_cast<std::size_t>(offset));
  if (end == std::string::npos) {
    throw ElfError(std::string("corrupt: a ") + what + " name is not terminated");
  }
  return table.substr(static_cast<std::size_t>(offset), end - static_cast<std::size_t>(offset));
}

// The loader maps every segment's file bytes and reads the headers through the mapping; a byte
// of it past the end of the file is a SIGBUS in whoever touches it first, often much later.
void CheckSegments(const ByteSource& file, const Elf64_Ehdr& header) {
  // Only shared libraries and executables must have segments; other kinds, such as relocatable
  // objects, pass without any.
  if (header.e_phnum == 0) {
    if (header.e_type == ET_DYN || header.e_type == ET_EXEC) {
      throw ElfError("corrupt: no program headers, nothing the loader could map");
    }
    return;
  }
  if (header.e_phentsize != sizeof(Elf64_Phdr)) {
    throw ElfError("corrupt: unexpected program header size");
  }
  const std::string table =
      ReadPart(file, header.e_phoff, std::uint64_t{header.e_phnum} * sizeof(Elf64_Phdr),
               "program header table");
  for (std::uint64_t i = 0; i < header.e_phnum; ++i) {
    const auto segment = At<Elf64_Phdr>(table, i * sizeof(Elf64_Phdr));
    // A segment without file bytes, such as pure zero-initialised data, maps nothing from the
    // file, so its offset is not checked.
    if (segment.p_filesz == 0) {
      continue;
    }
    if (!file.Contains(segment.p_offset, segment.p_filesz)) {
      throw ElfError("truncated or corrupt: the segment " + std::to_string(i) +
                     " lies outside the file");
    }
    if (segment.p_type == PT_LOAD && segment.p_filesz > segment.p_memsz) {
      throw ElfError("corrupt: the segment " + std::to_string(i) +
                     " has more bytes in the file than in memory");
    }
  }
}

// The file at a path, read by ranges; open() errors are ElfError.
std::optional<FileSource> OpenFile(const std::string& path) {
  bool exists = false;
  // Cleared first, since a successful call may leave an old errno in place, which would then be
  // reported for a file that opened but is not regular.
  errno = 0;
  auto file = FileSource::Open(path, exists);
  if (!file) {
    // Open leaves errno as the failed open(2) set it; a file that opened but is no regular file
    // leaves none.
    throw ElfError(errno == 0 ? std::string("not a regular file")
                              : std::string("cannot open it: ") + std::strerror(errno));
  }
  return file;
}

}  // namespace

bool ElfImage::HasElfMagic(const ByteSource& file) {
  unsigned char magic[SELFMAG];
  // The read comes first: for a file shorter than the magic it fails, and the uninitialised array
  // is never compared.
  return file.Read(0, SELFMAG, magic) && std::memcmp(magic, ELFMAG, SELFMAG) == 0;
}

ElfImage ElfImage::Open(const std::string& path, Parts parts) {
  // The temporary source lives until Read returns, which is long enough because the image keeps
  // copies and no reference to it.
  return Read(*OpenFile(path), parts);
}

ElfImage ElfImage::Parse(const std::string& bytes) {
  const MemorySource file(
      ByteView(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  return Read(file, Parts::Everything);
}

ElfImage ElfImage::Read(const ByteSource& file, Parts parts) {
  ElfImage image;
  image.fileSize = file.Size();
  // The size test gives a 10-byte file that starts with the magic this message rather than a
  // truncation error from ReadPart.
  if (!HasElfMagic(file) || file.Size() < EI_NIDENT) {
    throw ElfError("not an ELF file");
  }
  const std::string ident = ReadPart(file, 0, EI_NIDENT, "ELF identification");
  // Settled before the header is decoded, because At copies raw bytes into Elf64 structs and
  // converts neither width nor byte order.
  if (ident[EI_CLASS] != ELFCLASS64 || ident[EI_DATA] != ELFDATA2LSB) {
    throw ElfError("not a 64-bit little-endian ELF file");
  }
  const auto header = At<Elf64_Ehdr>(ReadPart(file, 0, sizeof(Elf64_Ehdr), "ELF header"), 0);
  image.sharedLibrary = header.e_type == ET_DYN;
  if (header.e_shnum == 0 || header.e_shoff == 0) {
    throw ElfError("no section table");
  }
  // The count is 16 bits wide, so a forged one costs at most 64 KiB entries, and only if the file
  // holds them.
  if (header.e_shentsize != sizeof(Elf64_Shdr)) {
    throw ElfError("corrupt: unexpected section header size");
  }
  const std::string table = ReadPart(
      file, header.e_shoff, std::uint64_t{header.e_shnum} * sizeof(Elf64_Shdr), "section table");
  // Runs for every value of `parts`, so a Layout read is enough to learn whether the segments fit
  // the file.
  CheckSegments(file, header);
  std::vector<Elf64_Shdr> raw(header.e_shnum);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    raw[i] = At<Elf64_Shdr>(table, i * sizeof(Elf64_Shdr));
  }
  const auto contents = [&](const Elf64_Shdr& section, const char* what) {
    // A NOBITS section occupies no file space, so its sh_size describes memory and must not be
    // checked against the file.
    return section.sh_type == SHT_NOBITS ? std::string()
                                         : ReadPart(file, section.sh_offset, section.sh_size, what);
  };
  if (header.e_shstrndx >= raw.size()) {
    throw ElfError("corrupt: the section name table index is out of range");
  }
  const std::string names = contents(raw[header.e_shstrndx], "section name table");
  for (const Elf64_Shdr& section : raw) {
    const bool inFile = section.sh_type != SHT_NOBITS;
    // Size 0 for NOBITS sections makes Section() pass over them.
    image.sections.push_back({NameAt(names, section.sh_name, "section"),
                              inFile ? section.sh_offset : 0, inFile ? section.sh_size : 0});
  }
  const auto linkedStrings = [&](const Elf64_Shdr& section, const char* what) {
    if (section.sh_link >= raw.size()) {
      throw ElfError(std::string("corrupt: the ") + what + " names no valid string table");
    }
    return contents(raw[section.sh_link], what);
  };
  if (parts == Parts::Layout) {
    return image;
  }
  for (const Elf64_Shdr& section : raw) {
    if (section.sh_type == SHT_DYNSYM && parts == Parts::Everything) {
      if (section.sh_entsize != sizeof(Elf64_Sym)) {
        throw ElfError("corrupt: unexpected dynamic symbol size");
      }
      const std::string symbolTable = contents(section, "dynamic symbol table");
      const std::string strings = linkedStrings(section, "dynamic symbol table");
      // A partial entry at the end is ignored: with 24-byte symbols and a 60-byte table, offsets 0
      // and 24 are read, and 48 stops the loop because 72 exceeds 60.
      for (std::uint64_t at = 0; at + sizeof(Elf64_Sym) <= symbolTable.size();
           at += sizeof(Elf64_Sym)) {
        const auto symbol = At<Elf64_Sym>(symbolTable, at);
        const unsigned binding = ELF64_ST_BIND(symbol.st_info);
        // Undefined entries are imports, and local symbols cannot satisfy another library's
        // references; name offset 0 means the symbol has no name.
        if (symbol.st_shndx != SHN_UNDEF && (binding == STB_GLOBAL || binding == STB_WEAK) &&
            symbol.st_name != 0) {
          image.defined.insert(NameAt(strings, symbol.st_name, "symbol"));
        }
      }
    } else if (section.sh_type == SHT_DYNAMIC) {
      const std::string entries = contents(section, "dynamic section");
      const std::string strings = linkedStrings(section, "dynamic section");
      for (std::uint64_t at = 0; at + sizeof(Elf64_Dyn) <= entries.size();
           at += sizeof(Elf64_Dyn)) {
        const auto entry = At<Elf64_Dyn>(entries, at);
        // DT_NULL ends the array even when the section is longer; entries behind it are padding.
        if (entry.d_tag == DT_NULL) {
          break;
        }
        if (entry.d_tag == DT_NEEDED) {
          // File order and duplicates are kept, unlike the symbols, which go into a set.
          image.needed.push_back(NameAt(strings, entry.d_un.d_val, "needed library"));
        } else if (entry.d_tag == DT_SONAME) {
          image.soname = NameAt(strings, entry.d_un.d_val, "library");
        }
      }
    }
  }
  return image;
}

std::optional<ElfImage::Range> ElfImage::Section(const std::string& name) const {
  for (const SectionEntry& section : sections) {
    // An empty section does not end the search, so a later one of the same name with bytes can
    // still match.
    if (section.name == name && section.size != 0) {
      return Range{section.offset, section.size};
    }
  }
  return std::nullopt;
}

}  // namespace cppmicroservices::detail
