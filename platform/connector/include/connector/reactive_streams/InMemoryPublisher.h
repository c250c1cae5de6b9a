#pragma once
// connector::reactive_streams::InMemoryPublisher: a publisher of a fixed sequence of data buffers
// held in memory, optionally ending in an error instead of completion. Every subscriber gets the
// whole sequence from the start, at the pace of its own requests; signals run on the thread that
// calls subscribe() or request(). Cold and immutable: safe to subscribe from several threads.
//
// Owned by std::shared_ptr; a subscription keeps the buffers alive on its own, so the publisher may
// go before its subscribers. A subscription drops its subscriber once the stream has ended or was
// cancelled. An exception thrown by onNext cancels the subscription and is passed to onError.
// subscribe() throws std::invalid_argument for an empty subscriber; request(0) ends the stream
// with onError(std::invalid_argument).
#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "connector/FrameworkApiExport.h"
#include "connector/common/DataBuffer.h"
#include "connector/reactive_streams/PublisherAPI.h"

namespace connector::reactive_streams {

class CONNECTOR_FRAMEWORK_API InMemoryPublisher final : public PublisherAPI<common::DataBuffer> {
 public:
  // Publishes `items`, then completes, or fails with `streamError` when it is set.
  explicit InMemoryPublisher(std::vector<common::DataBuffer> items,
                             std::exception_ptr streamError = nullptr);

  // The text cut into buffers of at most `chunkSize` bytes (0 is taken as 1); no buffer for "".
  static std::shared_ptr<InMemoryPublisher> fromText(const std::string& text,
                                                     std::size_t chunkSize = 4096);
  // A stream with no items that fails with `error` right after onSubscribe.
  static std::shared_ptr<InMemoryPublisher> failing(std::exception_ptr error);

  // Calls subscriber->onSubscribe on this thread; items follow on the threads that request them.
  // Throws std::invalid_argument for an empty subscriber.
  void subscribe(std::shared_ptr<Subscriber<common::DataBuffer>> subscriber) override;

 private:
  std::shared_ptr<const std::vector<common::DataBuffer>> buffers;
  std::exception_ptr error;
};

}  // namespace connector::reactive_streams
