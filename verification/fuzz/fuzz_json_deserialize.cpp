// JSON text from a peer, read through the serializer's publisher form of deserialize.
//
// Whatever the text, the future resolves before deserialize returns (the in-memory publisher
// signals on the subscribing thread) and holds either a message or a clear exception: a
// std::exception with a non-empty what(). A stream that ends in an error never yields a message.
// A document that did deserialize is serialized again and must read back to the same text, and
// every integer it holds must stand, as written, in the input text: a number the parser changed
// (an integer past 64 bits read as another one) has no such source. The input, not the first
// parse, is the reference, or a number changed in that parse would pass for the original.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <connector/Message.h>
#include <connector/common/DataBuffer.h>
#include <connector/json/JsonSerializerImpl.h>
#include <connector/reactive_streams/InMemoryPublisher.h>

namespace {

using connector::json::JsonSerializer;
using connector::json::JsonSerializerImpl;
using connector::reactive_streams::InMemoryPublisher;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_json_deserialize: %s\n", what);
  std::abort();
}

class FuzzMessage : public connector::Message {
 public:
  connector::Future<std::unique_ptr<connector::Message>> deliverTo(
      std::shared_ptr<connector::ServiceProvider>, std::unique_ptr<connector::Message>&&,
      connector::Address&&, std::shared_ptr<connector::Context>&&) override {
    throw std::logic_error("not delivered here");
  }
};

// Keeps the peer's object as it came, so that it can be written out again.
struct Document : FuzzMessage {
  explicit Document(JsonSerializer::JsonPtr object) : object(std::move(object)) {}
  JsonSerializer::JsonPtr object;
};

// Reads typed members the way a real handler does; wrong shapes throw from Poco.
struct Typed : FuzzMessage {
  std::string text;
  int count = 0;
  bool flag = false;
};

const char* const kNames[] = {"fuzz/document", "fuzz/typed", "fuzz/nothing", "fuzz/unknown"};

std::shared_ptr<JsonSerializer> makeSerializer() {
  auto serializer = std::make_shared<JsonSerializerImpl>();
  serializer->registerType(
      "fuzz/document", typeid(Document),
      [](const JsonSerializer::MessagePtr& m) { return static_cast<const Document&>(*m).object; },
      [](JsonSerializer::JsonPtr o) { return std::make_unique<Document>(std::move(o)); });
  serializer->registerType(
      "fuzz/typed", typeid(Typed),
      [](const JsonSerializer::MessagePtr& m) {
        const auto& typed = static_cast<const Typed&>(*m);
        JsonSerializer::JsonPtr o(new Poco::JSON::Object);
        o->set("text", typed.text);
        o->set("count", typed.count);
        o->set("flag", typed.flag);
        return o;
      },
      [](JsonSerializer::JsonPtr o) {
        auto typed = std::make_unique<Typed>();
        typed->text = o->getValue<std::string>("text");
        typed->count = o->getValue<int>("count");
        typed->flag = o->optValue<bool>("flag", false);
        return typed;
      });
  // A handler that produces nothing: the serializer must turn that into an error.
  serializer->registerTypeIfNotRegistered(
      "fuzz/nothing", std::string(),
      [](const JsonSerializer::MessagePtr&) { return JsonSerializer::JsonPtr(); },
      [](JsonSerializer::JsonPtr) { return JsonSerializer::MessagePtr(); });
  return serializer;
}

JsonSerializer& serializer() {
  static const std::shared_ptr<JsonSerializer> instance = makeSerializer();
  return *instance;
}

// The message, or nullptr after a clear failure. Anything else ends the run.
JsonSerializer::MessagePtr settle(connector::Future<JsonSerializer::MessagePtr>& future) {
  if (!future.isReady()) {
    fail("the future of an in-memory stream is still pending after deserialize returned");
  }
  try {
    JsonSerializer::MessagePtr message = future.get();
    if (!message) {
      fail("deserialize resolved with an empty message");
    }
    return message;
  } catch (const std::exception& e) {
    if (e.what() == nullptr || e.what()[0] == '\0') {
      fail("deserialize failed with an exception without a text");
    }
  } catch (...) {
    fail("deserialize failed with something that is not a std::exception");
  }
  return nullptr;
}

std::shared_ptr<InMemoryPublisher> publish(const std::string& text, std::size_t chunk,
                                           std::exception_ptr error) {
  std::vector<connector::common::DataBuffer> buffers;
  for (std::size_t at = 0; at < text.size(); at += chunk) {
    buffers.emplace_back(text.substr(at, chunk));
  }
  return std::make_shared<InMemoryPublisher>(std::move(buffers), std::move(error));
}

std::string textOf(const JsonSerializer::JsonPtr& object) {
  std::ostringstream out;
  object->stringify(out);
  return out.str();
}

void checkRoundTrip(const Document& document) {
  JsonSerializer::MessagePtr original = std::make_unique<Document>(document.object);
  std::string first;
  {
    std::ostringstream out;
    serializer().serialize(original, out);
    first = out.str();
  }
  auto future = serializer().deserialize(InMemoryPublisher::fromText(first, 7));
  JsonSerializer::MessagePtr again = settle(future);
  if (!again) {
    return;  // text Poco writes but cannot read back (a non-finite number, say)
  }
  auto* copy = dynamic_cast<Document*>(again.get());
  if (copy == nullptr) {
    fail("a serialized document read back as another message type");
  }
  if (textOf(copy->object) != textOf(document.object)) {
    fail("a document changed on its way through serialize and deserialize");
  }
}

// The integers written in JSON text (outside strings, without fraction or exponent), in the form
// Poco writes them: no leading zeros, no "-0".
std::set<std::string> integersIn(const std::string& text) {
  std::set<std::string> integers;
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    if (c == '"') {
      for (++at; at < text.size() && text[at] != '"'; ++at) {
        at += text[at] == '\\' ? 1 : 0;
      }
      ++at;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) {
      ++at;
      continue;
    }
    std::string token(1, c);
    bool integer = true;
    for (++at; at < text.size() &&
               std::string_view("0123456789.eE+-").find(text[at]) != std::string_view::npos;
         ++at) {
      integer = integer && text[at] >= '0' && text[at] <= '9';
      token += text[at];
    }
    if (!integer) {
      continue;
    }
    const bool negative = token[0] == '-';
    std::string digits = token.substr(negative ? 1 : 0);
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    if (!digits.empty()) {
      integers.insert(negative && digits != "0" ? "-" + digits : digits);
    }
  }
  return integers;
}

// Every integer held anywhere in `root` must be one of `written`. Walked without recursion: the
// document may be as deep as the parser allows.
void checkIntegers(const JsonSerializer::JsonPtr& root, const std::set<std::string>& written) {
  std::vector<Poco::Dynamic::Var> pending{Poco::Dynamic::Var(root)};
  while (!pending.empty()) {
    const Poco::Dynamic::Var value = std::move(pending.back());
    pending.pop_back();
    if (value.type() == typeid(Poco::JSON::Object::Ptr)) {
      for (const auto& member : *value.extract<Poco::JSON::Object::Ptr>()) {
        pending.push_back(member.second);
      }
    } else if (value.type() == typeid(Poco::JSON::Array::Ptr)) {
      for (const auto& element : *value.extract<Poco::JSON::Array::Ptr>()) {
        pending.push_back(element);
      }
    } else if (value.isInteger() && !value.isBoolean() && written.count(value.toString()) == 0) {
      std::fprintf(stderr, "fuzz_json_deserialize: %s\n", value.toString().c_str());
      fail("an integer of the document is not one written in the input");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::size_t chunk = input.ConsumeIntegralInRange<std::size_t>(1, 64);
  const bool named = input.ConsumeBool();
  const bool streamFails = input.ConsumeIntegralInRange<int>(0, 15) == 0;
  const std::string name = kNames[input.ConsumeIntegralInRange<std::size_t>(0, 3)];
  const std::string text = input.ConsumeRemainingBytesAsString();

  std::exception_ptr error;
  if (streamFails) {
    error = std::make_exception_ptr(std::runtime_error("peer went away"));
  }
  auto publisher = publish(text, chunk, error);
  auto future =
      named ? serializer().deserialize(name, publisher) : serializer().deserialize(publisher);
  JsonSerializer::MessagePtr message = settle(future);
  if (message && streamFails) {
    fail("a stream that ended in an error produced a message");
  }
  if (auto* document = dynamic_cast<Document*>(message.get())) {
    checkIntegers(document->object, integersIn(text));
    checkRoundTrip(*document);
  }
  return 0;
}
