#pragma once
// Reads a BundleResource's bytes as an std::istream, seekable; an invalid resource or a folder
// reads as empty. Binary unless opened without std::ios_base::binary, when "\r\n" reads as "\n".
// Owns a copy of the bytes; not thread-safe.

#include <fstream>

#include "cppmicroservices/detail/BundleResourceBuffer.h"

namespace cppmicroservices {

class BundleResource;

class US_Framework_EXPORT BundleResourceStream : private detail::BundleResourceBuffer,
                                                 public std::istream {
 public:
  BundleResourceStream(const BundleResourceStream&) = delete;
  BundleResourceStream& operator=(const BundleResourceStream&) = delete;
  BundleResourceStream(const BundleResource& resource,
                       std::ios_base::openmode mode = std::ios_base::in);
};

}  // namespace cppmicroservices
