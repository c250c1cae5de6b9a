#pragma once
// connector::reactive_streams::collectText: a publisher's whole stream of data buffers as one
// text. What a publisher sends is gathered in memory, so it is bounded.
#include <cstddef>
#include <memory>
#include <string>

#include "connector/FrameworkApiExport.h"
#include "connector/Future.h"
#include "connector/common/DataBuffer.h"
#include "connector/reactive_streams/PublisherAPI.h"

namespace connector::reactive_streams {

// The bound collectText applies unless told otherwise.
inline constexpr std::size_t kDefaultMaxTextSize = std::size_t{4} << 20;

// Subscribes to `publisher`, requests everything and resolves the returned future with the
// concatenated bytes once the stream completes, or with the stream's error. A stream that sends
// more than `maxBytes` is cancelled and fails the future with std::length_error. The future may
// resolve on whichever thread the publisher signals on. Throws std::invalid_argument for an
// empty publisher pointer.
CONNECTOR_FRAMEWORK_API Future<std::string> collectText(
    const std::shared_ptr<PublisherAPI<common::DataBuffer>>& publisher,
    std::size_t maxBytes = kDefaultMaxTextSize);

}  // namespace connector::reactive_streams
