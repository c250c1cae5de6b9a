#include "Placeholders.h"

#include <stdexcept>
#include <utility>

#include "JsonSerializationDeferredLoader.h"

namespace connector::json::detail {

namespace {

struct Target {
  std::weak_ptr<JsonSerializer> serializer;
  std::shared_ptr<DeferredClaims> claims;
  std::string name;
};

enum class Direction { Serialize, Deserialize };

// The placeholder calls on this thread that are handing their message back to the serializer,
// innermost first. A placeholder entered again while it is on this stack was not replaced by a
// real handler, and handing the message back once more would recurse without bound.
struct Frame {
  const JsonSerializer* serializer;
  const std::string* name;
  Direction direction;
  const Frame* outer;
};
thread_local const Frame* innermost = nullptr;

bool onStack(const JsonSerializer* serializer, const std::string& name, Direction direction) {
  for (const Frame* frame = innermost; frame != nullptr; frame = frame->outer) {
    if (frame->serializer == serializer && frame->direction == direction && *frame->name == name) {
      return true;
    }
  }
  return false;
}

class Push {
 public:
  explicit Push(const Frame& frame) : saved(innermost) { innermost = &frame; }
  Push(const Push&) = delete;
  Push& operator=(const Push&) = delete;
  ~Push() { innermost = saved; }

 private:
  const Frame* const saved;
};

}  // namespace

// The loader's side of a placeholder call; a friend of the loader.
struct PlaceholderCall {
  template <class HandBack>
  static auto run(const Target& target, Direction direction, const HandBack& handBack) {
    const std::shared_ptr<JsonSerializationDeferredLoader> loader = target.claims->server();
    if (!loader) {
      throw std::runtime_error("Deferred loader not available");
    }
    const std::shared_ptr<JsonSerializer> json = target.serializer.lock();
    if (!json) {
      throw std::runtime_error("JSON serializer not available");
    }
    if (onStack(json.get(), target.name, direction) && !loader->hasLoadable(target.name)) {
      loader->refuseRedispatch(target.name);
    }
    const Frame frame{json.get(), &target.name, direction, innermost};
    const Push push(frame);
    loader->load(target.name);
    return handBack(*json);
  }
};

Placeholders Placeholders::make(const std::shared_ptr<JsonSerializer>& serializer,
                                const std::shared_ptr<DeferredClaims>& claims,
                                const std::string& registeredName) {
  auto target = std::make_shared<const Target>(Target{serializer, claims, registeredName});
  Placeholders pair;
  pair.toJson = [target](const JsonSerializer::MessagePtr& message) {
    return PlaceholderCall::run(*target, Direction::Serialize, [&message](JsonSerializer& json) {
      return json.serializeToJsonObject(message);
    });
  };
  pair.fromJson = [target](JsonSerializer::JsonPtr object) {
    return PlaceholderCall::run(*target, Direction::Deserialize, [&](JsonSerializer& json) {
      return json.deserialize(target->name, std::move(object));
    });
  };
  return pair;
}

}  // namespace connector::json::detail
