/*
 * Gives read access to the files packed inside a bundle's library. ResourceArchive::Read opens the
 * library, finds its zip archive and turns the entries below one directory into a listing keyed by
 * relative path. The library is closed again afterwards, so only the listing stays in memory and
 * Data opens the file anew for each extraction. BundleResource is a handle on one entry of such a
 * listing and answers path and size questions from it alone. Content goes through GetData into
 * BundleResourceBuffer, which serves it as the stream buffer of BundleResourceStream.
 */
#include "cppmicroservices/BundleResource.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "ResourceArchive.h"
#include "archive/ByteSource.h"
#include "archive/ElfImage.h"
#include "archive/ZipReader.h"
#include "cppmicroservices/BundleResourceStream.h"

namespace cppmicroservices {

namespace detail {
namespace {

// A library's archive: in its ".us_resources" section, else at its end (as installing reads it).
struct OpenArchive {
  // Leaves `zip` empty when the file cannot be opened, is a damaged ELF file or holds no archive,
  // so callers test `zip` before they touch `source`.
  explicit OpenArchive(const std::string& location) : file(Open(location)) {
    if (!file) {
      return;
    }
    try {
      if (ElfImage::HasElfMagic(*file)) {
        if (auto range = ElfImage::Read(*file, ElfImage::Parts::Layout).Section(".us_resources")) {
          section.emplace(*file, range->offset, range->size);
          // A section that holds no zip leaves `zip` empty, and the whole file is then tried
          // below, which also points `source` back at the file.
          zip = ZipReader::Open(*section);
          source = &*section;
        }
      }
    } catch (const ElfError&) {
      return;  // installing refuses such a file: a bundle of it has no resources to read
    }
    if (!zip) {
      zip = ZipReader::Open(*file);
      source = &*file;
    }
  }
  // `source` points into this object's own `file` or `section`, so a copy would point into the
  // object it was copied from.
  OpenArchive(const OpenArchive&) = delete;
  OpenArchive& operator=(const OpenArchive&) = delete;

  static std::optional<FileSource> Open(const std::string& location) {
    bool exists = false;
    return FileSource::Open(location, exists);
  }

  std::optional<FileSource> file;
  std::optional<SubSource> section;
  std::optional<ZipReader> zip;
  // The bytes that the entry offsets of `zip` count from: the section when the archive was found
  // there, otherwise the file.
  const ByteSource* source = nullptr;
};

// Reads two bytes with the low one first: 0x21 0x58 gives 0x5821. The casts and shifts work on
// values, so the byte order of the machine does not matter.
std::uint16_t Le16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// The entry's time stamp from its local header (the reader keeps none), converted as the real
// framework does (local time); 0 when the header is not where the directory says.
std::time_t Modified(const OpenArchive& archive, const ZipReader::Entry& entry) {
  // Just enough of the local header: the signature in bytes 0 to 3, the time in bytes 10 and 11,
  // the date in bytes 12 and 13.
  unsigned char header[14];
  if (!archive.source->Read(entry.localHeaderOffset, sizeof header, header) ||
      std::memcmp(header, "PK\x03\x04", 4) != 0) {
    return 0;
  }
  const std::uint16_t time = Le16(header + 10);
  const std::uint16_t date = Le16(header + 12);
  std::tm tm{};
  // The date packs seven bits of years since 1980, four of month and five of day, while tm counts
  // years from 1900 and months from 0. For 0x5821 that is 44 + 80 = 124, month 1 - 1 = 0 and day
  // 1: 1 January 2024.
  tm.tm_year = ((date >> 9) & 127) + 80;
  tm.tm_mon = ((date >> 5) & 15) - 1;
  tm.tm_mday = date & 31;
  tm.tm_hour = (time >> 11) & 31;
  tm.tm_min = (time >> 5) & 63;
  // Seconds are stored halved in the low five bits. A stored 29 becomes 58, and the mask 62 drops
  // the minute bits that the shift moved up.
  tm.tm_sec = (time << 1) & 62;
  // A negative value makes mktime work out whether daylight saving time applied at that moment.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

}  // namespace

// Returns null both when the library has no readable archive and when no entry lies below
// `directory`. Keys of the listing are relative to `directory` and carry no trailing slash, for
// folders too.
std::shared_ptr<const ResourceArchive> ResourceArchive::Read(const std::string& location,
                                                             const std::string& directory) {
  const OpenArchive archive(location);
  if (!archive.zip) {
    return nullptr;
  }
  auto listing = std::make_shared<ResourceArchive>();
  listing->location = location;
  // The slash keeps a directory "main" from also matching entries of "main2/".
  const std::string prefix = directory + "/";
  bool found = false;
  for (const ZipReader::Entry& zipEntry : archive.zip->Entries()) {
    if (zipEntry.name.compare(0, prefix.size(), prefix) != 0) {
      continue;
    }
    found = true;
    std::string path = zipEntry.name.substr(prefix.size());
    const bool dir = !path.empty() && path.back() == '/';
    if (dir) {
      path.pop_back();
    }
    // Every folder on the way, made when the archive lists none.
    for (std::size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      // Path "a/b/c.txt" passes here with "a" and then "a/b". A folder that the archive lists
      // itself shares this slot, whichever of the two comes first, so its time stamp is kept.
      Entry& folder = listing->entries[path.substr(0, slash)];
      folder.path = path.substr(0, slash);
      folder.dir = true;
    }
    Entry& entry = listing->entries[path];
    entry.path = path;
    // The archive's entry for the directory itself leaves an empty path, which has no trailing
    // slash to recognise it by but is still a folder.
    entry.dir = dir || path.empty();
    entry.zipName = zipEntry.name;
    entry.modified = Modified(archive, zipEntry);
    if (!entry.dir) {
      entry.size = zipEntry.uncompressedSize;
      entry.compressedSize = zipEntry.compressedSize;
      entry.crc32 = zipEntry.crc32;
    }
  }
  if (!found) {
    return nullptr;
  }
  // The root is present even when the archive has no entry of its own for the directory, so that
  // walking down from "/" has a place to begin.
  Entry& top = listing->entries[std::string()];
  top.dir = true;
  return listing;
}

// Looks the entry up by its full name in the archive, as `path` has lost the directory prefix and
// the trailing slash. Returns false when the library can no longer be opened, the entry is gone or
// extraction fails.
bool ResourceArchive::Data(const Entry& entry, std::string& out) const {
  const OpenArchive archive(location);
  const ZipReader::Entry* zipEntry = archive.zip ? archive.zip->Find(entry.zipName) : nullptr;
  std::string error;
  return zipEntry != nullptr && archive.zip->Extract(*zipEntry, out, error);
}

}  // namespace detail

namespace {
// The pointer is borrowed from `d` and is null for an invalid resource.
const detail::ResourceArchive::Entry* EntryOf(const std::shared_ptr<BundleResourcePrivate>& d) {
  return d ? &d->entry : nullptr;
}

std::string NameOf(const std::shared_ptr<BundleResourcePrivate>& d) {
  const auto* entry = EntryOf(d);
  if (entry == nullptr) {
    return std::string();
  }
  const auto slash = entry->path.rfind('/');
  return slash == std::string::npos ? entry->path : entry->path.substr(slash + 1);
}
}  // namespace

BundleResource::BundleResource() = default;
BundleResource::BundleResource(const BundleResource& resource) = default;
BundleResource::BundleResource(std::shared_ptr<BundleResourcePrivate> priv) : d(std::move(priv)) {}

// Compares paths only, the archive plays no part. An invalid resource has an empty path and so
// sorts before every valid one, whose path starts with "/".
bool BundleResource::operator<(const BundleResource& resource) const {
  return GetResourcePath() < resource.GetResourcePath();
}

bool BundleResource::operator==(const BundleResource& resource) const {
  if (!d || !resource.d) {
    return !d && !resource.d;
  }
  // Identity, not content: the same library read into a second listing gives resources that are
  // not equal to those of the first.
  return d->archive == resource.d->archive && &d->entry == &resource.d->entry;
}

bool BundleResource::operator!=(const BundleResource& resource) const {
  return !(*this == resource);
}

bool BundleResource::IsValid() const {
  return static_cast<bool>(d);
}

BundleResource::operator bool() const {
  return IsValid();
}

std::string BundleResource::GetName() const {
  return NameOf(d);
}

std::string BundleResource::GetPath() const {
  const auto* entry = EntryOf(d);
  if (entry == nullptr) {
    return std::string();
  }
  const auto slash = entry->path.rfind('/');
  // The folder that holds the resource, with a slash at both ends: "a/b.txt" gives "/a/", while
  // "b.txt" and the root give "/".
  return slash == std::string::npos ? "/" : "/" + entry->path.substr(0, slash + 1);
}

std::string BundleResource::GetResourcePath() const {
  const auto* entry = EntryOf(d);
  if (entry == nullptr) {
    return std::string();
  }
  // Without this case the root would come out as "//", since it is a folder with an empty path.
  if (entry->path.empty()) {
    return "/";
  }
  return "/" + entry->path + (entry->dir ? "/" : "");
}

// The four name methods differ in which dot they split at. For "data.tar.gz" the base name is
// "data", the complete base name "data.tar", the suffix "gz" and the complete suffix "tar.gz". A
// name without a dot is all base name and has an empty suffix.
std::string BundleResource::GetBaseName() const {
  const std::string name = NameOf(d);
  return name.substr(0, name.find('.'));
}

std::string BundleResource::GetCompleteBaseName() const {
  const std::string name = NameOf(d);
  return name.substr(0, name.rfind('.'));
}

std::string BundleResource::GetSuffix() const {
  const std::string name = NameOf(d);
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

std::string BundleResource::GetCompleteSuffix() const {
  const std::string name = NameOf(d);
  const auto dot = name.find('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

bool BundleResource::IsDir() const {
  return d && d->entry.dir;
}

bool BundleResource::IsFile() const {
  return d && !d->entry.dir;
}

std::vector<BundleResource> BundleResource::GetChildResources() const {
  std::vector<BundleResource> children;
  if (!IsDir()) {
    return children;
  }
  const std::string& path = d->entry.path;
  const std::string prefix = path.empty() ? std::string() : path + "/";
  const auto& entries = d->archive->Entries();
  // Keys are sorted, so everything below the folder forms one run that starts just after the
  // prefix. Searching from "a/" and not from "a" matters, because "a.txt" sorts between the two
  // and would end the loop early. For the root the prefix is empty and the search steps over the
  // root's own entry.
  for (auto it = entries.upper_bound(prefix); it != entries.end(); ++it) {
    const std::string& candidate = it->first;
    if (candidate.compare(0, prefix.size(), prefix) != 0) {
      break;
    }
    // Another slash after the prefix means a deeper level: below "a/", "a/b" is a child and
    // "a/b/c" is not.
    if (!candidate.empty() && candidate.find('/', prefix.size()) == std::string::npos) {
      children.push_back(
          BundleResource(std::make_shared<BundleResourcePrivate>(d->archive, it->second)));
    }
  }
  return children;
}

std::vector<std::string> BundleResource::GetChildren() const {
  std::vector<std::string> names;
  for (const BundleResource& child : GetChildResources()) {
    names.push_back(child.GetName());
  }
  return names;
}

int BundleResource::GetSize() const {
  return d ? static_cast<int>(d->entry.size) : 0;
}

int BundleResource::GetCompressedSize() const {
  return d ? static_cast<int>(d->entry.compressedSize) : 0;
}

time_t BundleResource::GetLastModified() const {
  return d ? d->entry.modified : 0;
}

uint32_t BundleResource::GetCrc32() const {
  return d ? d->entry.crc32 : 0;
}

// Equal resources share archive and entry, hence also path, so they hash alike as unordered
// containers require.
std::size_t BundleResource::Hash() const {
  return std::hash<std::string>()(GetResourcePath()) ^
         std::hash<const void*>()(d ? d->archive.get() : nullptr);
}

// The result is null for an invalid resource, a folder or a failed read. The memory comes from
// calloc, so the deleter has to be std::free.
std::unique_ptr<void, void (*)(void*)> BundleResource::GetData() const {
  std::string bytes;
  if (!IsFile() || !d->archive->Data(d->entry, bytes)) {
    return {nullptr, std::free};
  }
  // GetSize() bytes, which is what the reader checked the entry against.
  const std::size_t size = d->entry.size;
  // An empty file still gets one byte, because calloc may return null for zero bytes and null
  // means here that there is no data.
  void* copy = std::calloc(size == 0 ? 1 : size, 1);
  if (copy == nullptr) {
    throw std::bad_alloc();
  }
  std::memcpy(copy, bytes.data(), std::min(size, bytes.size()));
  return {copy, std::free};
}

std::ostream& operator<<(std::ostream& os, const BundleResource& resource) {
  return os << resource.GetResourcePath();
}

namespace detail {

// `size` is set from the member `data` after the move, so `data` has to be declared before it.
// Null bytes give an empty buffer whatever `length` says.
BundleResourceBuffer::BundleResourceBuffer(std::unique_ptr<void, void (*)(void*)> bytes,
                                           std::size_t length, std::ios_base::openmode mode)
    : data(std::move(bytes)), size(data ? length : 0) {
  char* const begin = static_cast<char*>(data.get());
  if (begin != nullptr && (mode & std::ios_base::binary) == 0) {
    // Text mode: "\r\n" becomes "\n", in place, as the bytes only get fewer.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < size; ++i) {
      // Only a '\r' directly before '\n' is dropped: "a\r\nb" shrinks from 4 bytes to 3, while a
      // lone or final '\r' stays.
      if (!(begin[i] == '\r' && i + 1 < size && begin[i + 1] == '\n')) {
        begin[kept++] = begin[i];
      }
    }
    // Seeking uses the same `size`, so in text mode positions count the converted bytes.
    size = kept;
  }
  setg(begin, begin, begin + size);
}

BundleResourceBuffer::~BundleResourceBuffer() = default;

BundleResourceBuffer::pos_type BundleResourceBuffer::seekoff(off_type off,
                                                             std::ios_base::seekdir way,
                                                             std::ios_base::openmode which) {
  if ((which & std::ios_base::in) == 0) {
    return pos_type(off_type(-1));
  }
  off_type base = 0;
  if (way == std::ios_base::cur) {
    base = gptr() - eback();
  } else if (way == std::ios_base::end) {
    base = static_cast<off_type>(size);
  }
  const off_type target = base + off;
  // The position just past the last byte is allowed. With 10 bytes and the reader at 4, an offset
  // of -5 from there gives -1 and is refused, and the read position stays as it was.
  if (target < 0 || target > static_cast<off_type>(size)) {
    return pos_type(off_type(-1));
  }
  setg(eback(), eback() + target, egptr());
  return pos_type(target);
}

BundleResourceBuffer::pos_type BundleResourceBuffer::seekpos(pos_type sp,
                                                             std::ios_base::openmode which) {
  return seekoff(off_type(sp), std::ios_base::beg, which);
}

std::streamsize BundleResourceBuffer::showmanyc() {
  const std::streamsize left = egptr() - gptr();
  // For a stream buffer -1 says that no more characters will come, where 0 would only mean that
  // none are known of yet.
  return left > 0 ? left : -1;
}

}  // namespace detail

// The object is both the stream and its own buffer, hence the cast that picks the streambuf side.
// A resource without data gives an empty stream and no exception.
BundleResourceStream::BundleResourceStream(const BundleResource& resource,
                                           std::ios_base::openmode mode)
    : detail::BundleResourceBuffer(resource.GetData(), static_cast<std::size_t>(resource.GetSize()),
                                   mode),
      std::istream(static_cast<std::streambuf*>(this)) {}

}  // namespace cppmicroservices
