/*
 * Turns a stream of byte chunks into a decoded message, with the parsing, envelope and error-text
 * helpers that this needs. deserializeDocument() makes a subscriber, takes its future and then
 * subscribes; the subscriber asks for everything at once, gathers chunks under its mutex, and on
 * completion parses the text and passes the object to the caller's decoder. Completion, an error,
 * an oversized text and the subscriber's own destruction can each settle the one promise, and the
 * first to come wins.
 */
#include "JsonStreams.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>

#include <connector/Promise.h>
#include <connector/json/JsonNumbers.h>
#include <connector/json/JsonSerializerImpl.h>
#include <connector/reactive_streams/InMemoryPublisher.h>
#include <connector/reactive_streams/Subscriber.h>
#include <connector/reactive_streams/Subscription.h>

namespace connector::json {

namespace {

using common::DataBuffer;
using reactive_streams::Subscriber;
using reactive_streams::Subscription;

// Gathers one document and resolves the promise when the stream ends.
class DocumentSubscriber final : public Subscriber<DataBuffer> {
 public:
  explicit DocumentSubscriber(Decode decodeDocument) : decode(std::move(decodeDocument)) {}

  // Runs once the last owner has let go, so finished is read without the lock. This is how a
  // source that merely forgets its subscriber still gets reported as a dropped stream.
  ~DocumentSubscriber() override {
    if (!finished) {
      try {
        promise.setException(std::make_exception_ptr(
            std::runtime_error("JSON serializer: the stream was dropped before it completed")));
      } catch (...) {
        // Nobody to tell; the promise closes its state on the way out.
      }
    }
  }

  Future<JsonSerializer::MessagePtr> future() const { return promise.getFuture(); }

  void onSubscribe(std::shared_ptr<Subscription> link) override {
    {
      std::lock_guard<std::mutex> hold(mutex);
      subscription = link;
    }
    // The link is stored before this call and the mutex is free again: a source may deliver on
    // this very thread, and onNext() then takes the mutex and may need the link to cancel.
    link->request(std::numeric_limits<std::size_t>::max());
  }

  void onNext(DataBuffer item) override {
    {
      std::lock_guard<std::mutex> hold(mutex);
      if (finished) {
        return;  // refused already: what still arrives is dropped, not gathered
      }
      // text never grows past the limit, so the subtraction cannot wrap, whereas adding the two
      // sizes could. With 10 bytes of room left, an item of 10 is taken and one of 11 is refused
      // whole.
      if (item.size() <= JsonSerializerImpl::kMaxDocumentSize - text.size()) {
        text.append(item.data(), item.size());
        return;
      }
    }
    // A peer that sends without end must not take the process's memory with it.
    std::shared_ptr<Subscription> link;
    {
      std::lock_guard<std::mutex> hold(mutex);
      link = subscription;
      text.clear();
      text.shrink_to_fit();
    }
    if (link) {
      link->cancel();
    }
    finish([&] {
      promise.setException(std::make_exception_ptr(
          std::length_error("JSON serializer: the JSON text is longer than " +
                            std::to_string(JsonSerializerImpl::kMaxDocumentSize) +
                            " bytes, the limit for one document; the stream was cancelled")));
    });
  }

  void onError(std::exception_ptr error) override {
    if (!error) {
      error = std::make_exception_ptr(
          std::runtime_error("JSON serializer: the stream failed before it completed"));
    }
    finish([&] { promise.setException(error); });
  }

  void onComplete() override {
    std::string document;
    {
      std::lock_guard<std::mutex> hold(mutex);
      document.swap(text);
    }
    finish([&] {
      try {
        promise.setValue(decode(parseDocument(document)));
      } catch (...) {
        promise.setException(std::current_exception());
      }
    });
  }

 private:
  // Settles the promise at most once: finished is set under the mutex before resolve runs, so a
  // late or second signal returns without touching the promise. Both resolve and the release of
  // the link happen outside the mutex, because either may run foreign code.
  template <class F>
  void finish(F&& resolve) {
    std::shared_ptr<Subscription> link;
    {
      std::lock_guard<std::mutex> hold(mutex);
      if (finished) {
        return;
      }
      finished = true;
      link = std::move(subscription);  // the subscription holds us; let the cycle go
    }
    try {
      resolve();
    } catch (...) {
      // Only a continuation attached to the future can throw here; it is not ours to report.
    }
  }

  std::mutex mutex;  // guards text, subscription and finished
  std::string text;
  std::shared_ptr<Subscription> subscription;
  bool finished = false;
  Decode decode;
  Promise<JsonSerializer::MessagePtr> promise;
};

}  // namespace

std::string printableName(const std::string& name) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Names come from peers: one of a megabyte would otherwise be repeated whole in every error
  // line. Cut before a UTF-8 continuation byte never, so that what is shown stays readable.
  std::size_t kept = name.size();
  if (kept > kMaxShownNameBytes) {
    kept = kMaxShownNameBytes;
    // name[kept] is the first byte left out, which exists because the name is longer than the cut.
    // While it is a continuation byte (10xxxxxx) the cut lies inside a character, so it moves back
    // to that character's lead byte, which is then left out too.
    while (kept > 0 && (static_cast<unsigned char>(name[kept]) & 0xC0) == 0x80) {
      --kept;
    }
  }
  std::string shown;
  shown.reserve(kept + 32);
  for (const char c : std::string_view(name).substr(0, kept)) {
    const auto byte = static_cast<unsigned char>(c);
    // The backslash is doubled so that a real one cannot be mistaken for the start of an escape; a
    // byte 0x1f becomes the four characters \x1f.
    if (byte < 0x20 || byte == 0x7f || c == '\\') {
      shown += c == '\\' ? std::string("\\\\")
                         : std::string{'\\', 'x', kHex[byte >> 4], kHex[byte & 0xf]};
    } else {
      shown += c;
    }
  }
  if (kept < name.size()) {
    shown += "... (cut, " + std::to_string(name.size()) + " bytes in all)";
  }
  return shown;
}

std::string readEnvelope(const Poco::JSON::Object& envelope, JsonSerializer::JsonPtr& value) {
  if (!envelope.has(kTypeKey)) {
    throw std::invalid_argument(
        "JSON serializer: the JSON object has no \"type\" member naming its message type");
  }
  const Poco::Dynamic::Var type = envelope.get(kTypeKey);
  if (!type.isString()) {
    throw std::invalid_argument(
        "JSON serializer: the \"type\" member of the JSON object is not a string");
  }
  std::string name = type.extract<std::string>();
  // getObject() yields a null pointer both for a missing member and for one of another type, so
  // one check covers both.
  value = envelope.getObject(kValueKey);
  if (!value) {
    throw std::invalid_argument("JSON serializer: the JSON object of type '" + name +
                                "' has no object in its \"value\" member");
  }
  return name;
}

JsonSerializer::JsonPtr parseDocument(const std::string& text) {
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
    throw std::runtime_error("JSON serializer: the stream held no JSON text");
  }
  try {
    // Has to look at the raw text: once parsed, a rounded number can no longer be told from a true
    // one.
    checkNumbers(text);
  } catch (const NumberOutOfRange& e) {
    throw std::runtime_error(std::string("JSON serializer: ") + e.what());
  }
  Poco::Dynamic::Var document;
  try {
    Poco::JSON::Parser parser;
    document = parser.parse(text);
  } catch (const Poco::Exception& e) {
    throw std::runtime_error("JSON serializer: malformed JSON text: " + e.displayText());
  }
  if (document.type() != typeid(Poco::JSON::Object::Ptr)) {
    throw std::runtime_error("JSON serializer: the JSON text is not an object");
  }
  return document.extract<Poco::JSON::Object::Ptr>();
}

JsonSerializer::PublisherPtr publishText(const std::string& text) {
  return reactive_streams::InMemoryPublisher::fromText(text, kChunkSize);
}

Future<JsonSerializer::MessagePtr> deserializeDocument(JsonSerializer::PublisherPtr source,
                                                       Decode decode) {
  using Result = JsonSerializer::MessagePtr;
  if (!source) {
    return makeFailedFuture<Result>(
        std::invalid_argument("JSON serializer: no publisher to deserialize from"));
  }
  auto subscriber = std::make_shared<DocumentSubscriber>(std::move(decode));
  Future<Result> result = subscriber->future();
  try {
    source->subscribe(subscriber);
  } catch (...) {
    // Takes the same first-wins path, so a source that throws after ending its stream does not
    // replace the result.
    subscriber->onError(std::current_exception());
  }
  return result;
}

}  // namespace connector::json
