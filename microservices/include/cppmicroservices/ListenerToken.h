#pragma once
// Identifies one listener registration; pass it (moved) to BundleContext::RemoveListener.
// Move-only; a moved-from or default constructed token is invalid.

#include <cstdint>

#include "cppmicroservices/FrameworkExport.h"

namespace cppmicroservices {

namespace detail {
struct HandleAccess;
}

using ListenerTokenId = std::uint64_t;

class US_Framework_EXPORT ListenerToken {
 public:
  ListenerToken();
  ListenerToken(const ListenerToken&) = delete;
  ListenerToken& operator=(const ListenerToken&) = delete;
  ListenerToken(ListenerToken&& other) noexcept;
  ListenerToken& operator=(ListenerToken&& other) noexcept;

  explicit operator bool() const;

 private:
  friend struct detail::HandleAccess;
  explicit ListenerToken(ListenerTokenId id);
  ListenerTokenId Id() const;

  ListenerTokenId tokenId;
};

}  // namespace cppmicroservices
