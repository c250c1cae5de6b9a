#pragma once
// The stream buffer behind BundleResourceStream: reads and seeks over bytes it owns. In text
// mode (without std::ios_base::binary) a "\r\n" reads as "\n".

#include <memory>
#include <streambuf>

#include "cppmicroservices/FrameworkExport.h"

namespace cppmicroservices::detail {

class US_Framework_EXPORT BundleResourceBuffer : public std::streambuf {
 public:
  BundleResourceBuffer(const BundleResourceBuffer&) = delete;
  BundleResourceBuffer& operator=(const BundleResourceBuffer&) = delete;
  explicit BundleResourceBuffer(std::unique_ptr<void, void (*)(void*)> data, std::size_t size,
                                std::ios_base::openmode mode);
  ~BundleResourceBuffer() override;

 private:
  pos_type seekoff(off_type off, std::ios_base::seekdir way,
                   std::ios_base::openmode which = std::ios_base::in | std::ios_base::out) override;
  pos_type seekpos(pos_type sp,
                   std::ios_base::openmode which = std::ios_base::in | std::ios_base::out) override;
  std::streamsize showmanyc() override;

  std::unique_ptr<void, void (*)(void*)> data;
  std::size_t size;
};

}  // namespace cppmicroservices::detail
