#pragma once
// connector::reactive_streams::collectText: subscribes to `publisher`, requests everything and
// resolves the returned future with the concatenated bytes once the stream completes, or with the
// stream's error. The future may resolve on whichever thread the publisher signals on. Throws
// std::invalid_argument for an empty publisher pointer.
#include <memory>
#include <string>

#include "connector/FrameworkApiExport.h"
#include "connector/Future.h"
#include "connector/common/DataBuffer.h"
#include "connector/reactive_streams/PublisherAPI.h"

namespace connector::reactive_streams {

CONNECTOR_FRAMEWORK_API Future<std::string> collectText(
    const std::shared_ptr<PublisherAPI<common::DataBuffer>>& publisher);

}  // namespace connector::reactive_streams
