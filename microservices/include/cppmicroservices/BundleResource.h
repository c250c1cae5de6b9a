#pragma once
// One entry of a bundle's resource archive (Bundle::GetResource, Bundle::FindResources): a file
// or a folder, named by its path from the top of the bundle's folder in the archive ("/" is the
// top). The parts of the name follow the usual split at dots: for "/a/b.tar.gz" the path is
// "/a/", the name "b.tar.gz", the base name "b", the complete base name "b.tar", the suffix "gz"
// and the complete suffix "tar.gz". Sizes and CRC-32 are the archive's (0 for a folder); a
// folder's children are the names of the entries right under it, in order. Read the bytes of a
// file with BundleResourceStream. A default made resource is invalid and reads as empty. Copies
// share the archive's listing; thread-safe. Equal resources are the same entry of the same
// archive; they order by path.

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cppmicroservices/FrameworkExport.h"

namespace cppmicroservices {

class BundleResourcePrivate;

class US_Framework_EXPORT BundleResource {
 public:
  BundleResource();
  BundleResource(const BundleResource& resource);
  ~BundleResource() = default;
  BundleResource& operator=(const BundleResource& resource) = default;

  bool operator<(const BundleResource& resource) const;
  bool operator==(const BundleResource& resource) const;
  bool operator!=(const BundleResource& resource) const;

  bool IsValid() const;
  explicit operator bool() const;

  std::string GetName() const;
  std::string GetPath() const;
  std::string GetResourcePath() const;
  std::string GetBaseName() const;
  std::string GetCompleteBaseName() const;
  std::string GetSuffix() const;
  std::string GetCompleteSuffix() const;

  bool IsDir() const;
  bool IsFile() const;
  std::vector<std::string> GetChildren() const;
  std::vector<BundleResource> GetChildResources() const;

  int GetSize() const;
  int GetCompressedSize() const;
  time_t GetLastModified() const;
  uint32_t GetCrc32() const;

 private:
  friend class BundlePrivate;
  friend class BundleResourceStream;
  friend struct ::std::hash<BundleResource>;

  explicit BundleResource(std::shared_ptr<BundleResourcePrivate> d);
  std::size_t Hash() const;
  // The file's GetSize() bytes; null for a folder or an entry that cannot be read any more.
  std::unique_ptr<void, void (*)(void*)> GetData() const;

  std::shared_ptr<BundleResourcePrivate> d;
};

// Writes the resource path ("" for an invalid resource).
US_Framework_EXPORT std::ostream& operator<<(std::ostream& os, const BundleResource& resource);

}  // namespace cppmicroservices

namespace std {
template <>
struct hash<cppmicroservices::BundleResource> {
  std::size_t operator()(const cppmicroservices::BundleResource& resource) const {
    return resource.Hash();
  }
};
}  // namespace std
