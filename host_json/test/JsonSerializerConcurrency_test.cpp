// Bounded stress runs, meant for ThreadSanitizer: readers and writers on one serializer.
#include <connector/json/JsonSerializerImpl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TestMessages.h"

namespace connector::json {
namespace {

using testing::Farewell;
using testing::farewellFromJson;
using testing::farewellToJson;
using testing::Greeting;
using testing::greetingFromJson;
using testing::greetingToJson;
using testing::object;

using MessagePtr = JsonSerializer::MessagePtr;
using JsonPtr = JsonSerializer::JsonPtr;

constexpr int kReaders = 4;
constexpr int kRounds = 2000;

// Also with many more threads than cores, so that writers find readers preempted mid-call.
class ReadersWithAWriter : public ::testing::TestWithParam<int> {};

TEST_P(ReadersWithAWriter, SeeWholeEntriesWhileTheWriterReplacesThem) {
  const int readerCount = GetParam();
  auto serializer = std::make_shared<JsonSerializerImpl>();
  serializer->registerType("greeting", typeid(Greeting), greetingToJson, greetingFromJson);

  std::atomic<int> finishedReaders{0};
  std::atomic<int> wrongResults{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < readerCount; ++r) {
    readers.emplace_back([&, r] {
      const std::string text = "reader " + std::to_string(r);
      for (int i = 0; i < kRounds * kReaders / readerCount; ++i) {
        MessagePtr m = serializer->deserialize("greeting", object("text", text));
        auto* g = dynamic_cast<Greeting*>(m.get());
        if (!g || g->text != text) {
          ++wrongResults;
        }
        if (serializer->serializeToJsonObject(m)->getValue<std::string>("text") != text) {
          ++wrongResults;
        }
      }
      ++finishedReaders;
    });
  }
  // The writer replaces the entry in use with an equal one and churns other names, until every
  // reader is through.
  int round = 0;
  while (finishedReaders.load() < readerCount) {
    serializer->registerType("greeting", typeid(Greeting), greetingToJson, greetingFromJson);
    const std::string other = "other/" + std::to_string(round++ % 8);
    serializer->registerTypeIfNotRegistered(other, typeid(Farewell), farewellToJson,
                                            farewellFromJson);
    serializer->deregisterType(other);
    std::this_thread::yield();
  }
  for (std::thread& t : readers) {
    t.join();
  }
  EXPECT_EQ(wrongResults.load(), 0);
  EXPECT_EQ(serializer->getNamesOfType(typeid(Greeting)), std::vector<std::string>{"greeting"});
}

INSTANTIATE_TEST_SUITE_P(JsonSerializerConcurrency, ReadersWithAWriter, ::testing::Values(4, 40));

// Many threads hit a placeholder at once; each must end at the real handler, whether it met the
// placeholder or found the real one already installed.
TEST(JsonSerializerConcurrency, ConcurrentFirstUsesOfAPlaceholder) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    auto serializer = std::make_shared<JsonSerializerImpl>();
    std::weak_ptr<JsonSerializer> weak = serializer;
    const std::string name = "connector/v1/Greeting";
    std::atomic<int> realCalls{0};
    serializer->registerTypeIfNotRegistered(
        name, "connector::json::testing::Greeting",
        [](const MessagePtr&) -> JsonPtr { throw std::logic_error("not used"); },
        [weak, name, &realCalls](JsonPtr o) {
          auto s = weak.lock();
          s->registerType(name, typeid(Greeting), greetingToJson, [&realCalls](JsonPtr inner) {
            ++realCalls;
            return greetingFromJson(inner);
          });
          return s->deserialize(name, std::move(o));
        });
    std::atomic<int> wrongResults{0};
    std::vector<std::thread> users;
    for (int u = 0; u < kReaders; ++u) {
      users.emplace_back([&, u] {
        const std::string text = std::to_string(u);
        MessagePtr m = serializer->deserialize(name, object("text", text));
        auto* g = dynamic_cast<Greeting*>(m.get());
        if (!g || g->text != text) {
          ++wrongResults;
        }
      });
    }
    for (std::thread& t : users) {
      t.join();
    }
    EXPECT_EQ(wrongResults.load(), 0);
    EXPECT_EQ(realCalls.load(), kReaders);
    // The placeholder holds a weak reference only, so the serializer goes with its last owner.
  }
}

}  // namespace
}  // namespace connector::json
