// Bounded stress runs, meant for ThreadSanitizer: readers and writers on one serializer.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <connector/json/JsonSerializerImpl.h>

#include "TestMessages.h"

namespace connector::json {
namespace {

using testing::Farewell;
using testing::farewellFromJson;
using testing::farewellToJson;
using testing::Greeting;
using testing::greetingFromJson;
using testing::greetingToJson;
using testing::kGreetingTypeName;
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
        name, kGreetingTypeName,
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

// A name whose binding changes kind (text to type_info, back to text through removal and a new
// registration, removal by type) is found by message and by name by every lookup that ran wholly
// while the name was registered. The writer marks the stretches where the name is absent with an
// odd count, so that a reader can tell a miss that such a stretch explains from one that none
// does.
TEST(JsonSerializerConcurrency, LookupsSeeEachChangeOfABindingWhole) {
  constexpr int kUsers = 16;
  constexpr int kChanges = 5000;
  auto serializer = std::make_shared<JsonSerializerImpl>();
  const std::string name = "x/greeting";
  serializer->registerTypeIfNotRegistered(name, kGreetingTypeName, greetingToJson,
                                          greetingFromJson);
  std::atomic<unsigned> absences{0};
  std::atomic<bool> done{false};
  std::atomic<int> unexplainedMisses{0};
  std::atomic<long> lookups{0};
  std::vector<std::thread> users;
  for (int u = 0; u < kUsers; ++u) {
    users.emplace_back([&, u] {
      const MessagePtr hello = std::make_unique<Greeting>("hello");
      while (!done.load()) {
        const unsigned before = absences.load();
        const bool byName = u % 2 == 0;
        try {
          if (byName) {
            serializer->deserialize(name, object("text", "hello"));
          } else {
            serializer->serializeToJsonObject(hello);
          }
        } catch (const std::invalid_argument&) {
          if (before % 2 == 0 && absences.load() == before) {
            ++unexplainedMisses;
          }
        }
        ++lookups;
      }
    });
  }
  auto absent = [&](auto&& removeAndRegisterAgain) {
    ++absences;
    removeAndRegisterAgain();
    ++absences;
  };
  for (int change = 0; change < kChanges; ++change) {
    serializer->registerType(name, typeid(Greeting), greetingToJson, greetingFromJson);
    absent([&] {
      if (change % 2 == 0) {
        serializer->deregisterType(name);
      } else {
        serializer->deregisterType(typeid(Greeting));
      }
      serializer->registerTypeIfNotRegistered(name, kGreetingTypeName, greetingToJson,
                                              greetingFromJson);
    });
    if (change % 64 == 0) {
      std::this_thread::yield();
    }
  }
  done = true;
  for (std::thread& t : users) {
    t.join();
  }
  EXPECT_EQ(unexplainedMisses.load(), 0) << "of " << lookups.load() << " lookups";
}

// A placeholder registered without a type name learns it while others use it: uses by name
// never fail, uses by class succeed once the call that teaches it has returned.
TEST(JsonSerializerConcurrency, TypeNameIsLearntWithoutAGap) {
  constexpr int kAttempts = 100;
  constexpr int kByName = 4;
  constexpr int kByClass = 2;
  const std::string name = "x/greeting";
  int failuresByName = 0;
  int failuresByClassAfterwards = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto serializer = std::make_shared<JsonSerializerImpl>();
    serializer->registerTypeIfNotRegistered(name, "", greetingToJson, greetingFromJson);
    std::atomic<bool> learnt{false};
    std::atomic<int> usesAfterwards{0};
    std::atomic<int> byName{0};
    std::atomic<int> byClassAfterwards{0};
    std::vector<std::thread> users;
    for (int u = 0; u < kByName + kByClass; ++u) {
      users.emplace_back([&, u] {
        const MessagePtr hello = std::make_unique<Greeting>("hello");
        // Until every user has made a few uses after the change.
        while (usesAfterwards.load() < 8 * (kByName + kByClass)) {
          const bool after = learnt.load();
          try {
            if (u < kByName) {
              serializer->deserialize(name, object("text", "hello"));
            } else {
              serializer->serializeToJsonObject(hello);
            }
          } catch (const std::invalid_argument&) {
            // Before the change a use by class has nothing to find.
            if (u < kByName) {
              ++byName;
            } else if (after) {
              ++byClassAfterwards;
            }
          }
          if (after) {
            ++usesAfterwards;
          }
        }
      });
    }
    std::this_thread::yield();
    EXPECT_FALSE(serializer->registerTypeIfNotRegistered(name, kGreetingTypeName, greetingToJson,
                                                         greetingFromJson));
    learnt = true;
    for (std::thread& t : users) {
      t.join();
    }
    failuresByName += byName.load();
    failuresByClassAfterwards += byClassAfterwards.load();
  }
  EXPECT_EQ(failuresByName, 0);
  EXPECT_EQ(failuresByClassAfterwards, 0);
}

// Closures that own heap memory and read it while they run, and count their live copies. A
// handler freed while a call still runs it makes that call read freed memory: AddressSanitizer
// and ThreadSanitizer report it, a plain build mostly sees a text that is no longer all one
// letter.
std::atomic<int> liveClosures{0};

constexpr int kOthers = 100;

struct Tracked {
  Tracked() { ++liveClosures; }
  Tracked(const Tracked&) { ++liveClosures; }
  Tracked& operator=(const Tracked&) = default;
  ~Tracked() { --liveClosures; }
};

bool whole(const std::string& text) {
  return text.size() == 48 && text.find_first_not_of(text.front()) == std::string::npos;
}

struct Handlers {
  JsonSerializer::ToJson toJson;
  JsonSerializer::FromJson fromJson;
};

// The `generation`th pair of handlers: both carry a 48-letter text of their own.
Handlers handlersOf(int generation) {
  const std::string text(48, static_cast<char>('a' + generation % 26));
  return {[text, tracked = Tracked()](const MessagePtr&) {
            std::this_thread::yield();  // a writer may replace the handler now
            JsonPtr o(new Poco::JSON::Object);
            o->set("text", text);
            return o;
          },
          [text, tracked = Tracked()](JsonPtr) -> MessagePtr {
            std::this_thread::yield();
            return std::make_unique<Greeting>(text);
          }};
}

struct Churn {
  const char* what;
  // One writer round: `name` ends up registered (or not), with the handlers of `generation`.
  std::function<void(JsonSerializerImpl&, const std::string& name, int generation)> round;
};

void replaceWith(JsonSerializerImpl& s, const std::string& name, int generation) {
  Handlers h = handlersOf(generation);
  s.registerType(name, typeid(Greeting), std::move(h.toJson), std::move(h.fromJson));
}

void PrintTo(const Churn& churn, std::ostream* out) {
  *out << churn.what;
}

class WritersUnderReaders : public ::testing::TestWithParam<Churn> {};

// Readers dispatch by name and by message while a writer keeps changing what they dispatch to;
// every call must run whole handlers to the end, and no replaced handler may outlive its calls.
TEST_P(WritersUnderReaders, CallsFinishOnWholeHandlersThatGoAfterwards) {
  const Churn& churn = GetParam();
  const std::string name = "connector/v1/Greeting";
  {
    auto serializer = std::make_shared<JsonSerializerImpl>();
    replaceWith(*serializer, name, 0);

    std::atomic<int> finishedReaders{0};
    std::atomic<int> wrongResults{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
      readers.emplace_back([&] {
        for (int i = 0; i < kRounds / 4; ++i) {
          try {
            MessagePtr m = serializer->deserialize(name, object("text", ""));
            auto* g = dynamic_cast<Greeting*>(m.get());
            if (!g || !whole(g->text)) {
              ++wrongResults;
            }
          } catch (const std::invalid_argument&) {
            // between a removal and the registration that follows it
          }
          try {
            MessagePtr hello = std::make_unique<Greeting>();
            if (!whole(serializer->serializeToJsonObject(hello)->getValue<std::string>("text"))) {
              ++wrongResults;
            }
          } catch (const std::invalid_argument&) {
          }
          // Names that come and go in numbers, so that lookups walk tables being replaced.
          try {
            if (!dynamic_cast<Farewell*>(
                    serializer->deserialize("other/" + std::to_string(i % kOthers), object("", ""))
                        .get())) {
              ++wrongResults;
            }
          } catch (const std::invalid_argument&) {
          }
        }
        ++finishedReaders;
      });
    }
    int generation = 1;
    while (finishedReaders.load() < kReaders) {
      churn.round(*serializer, name, generation++);
      std::this_thread::yield();
    }
    for (std::thread& t : readers) {
      t.join();
    }
    EXPECT_EQ(wrongResults.load(), 0);
    // With no call running, what is left of the replaced handlers goes with the next change.
    serializer->deregisterType(name);
    EXPECT_EQ(liveClosures.load(), 0);
  }
  EXPECT_EQ(liveClosures.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    JsonSerializerConcurrency, WritersUnderReaders,
    ::testing::Values(
        Churn{"Replaced", replaceWith},
        Churn{"RemovedThenDeclaredByText",
              [](JsonSerializerImpl& s, const std::string& name, int generation) {
                s.deregisterType(name);
                Handlers h = handlersOf(generation);
                s.registerTypeIfNotRegistered(name, kGreetingTypeName, std::move(h.toJson),
                                              std::move(h.fromJson));
              }},
        Churn{"RemovedByTypeThenRegistered",
              [](JsonSerializerImpl& s, const std::string& name, int generation) {
                s.deregisterType(typeid(Greeting));
                replaceWith(s, name, generation);
              }},
        // Enough other names come and go that the tables grow and shrink under the readers.
        Churn{"ReplacedWhileTablesAreRebuilt",
              [](JsonSerializerImpl& s, const std::string& name, int generation) {
                replaceWith(s, name, generation);
                for (int i = 0; i < kOthers; ++i) {
                  s.registerTypeIfNotRegistered(
                      "other/" + std::to_string(i), typeid(Farewell), farewellToJson,
                      [](JsonPtr) { return std::make_unique<Farewell>(); });
                }
                s.deregisterType(typeid(Farewell));
              }}),
    [](const ::testing::TestParamInfo<Churn>& caseInfo) {
      return std::string(caseInfo.param.what);
    });

// Closures of a handler held by a call at fork time, counted: the call never ends in the child.
std::atomic<int> liveHeldClosures{0};

struct Held {
  Held() { ++liveHeldClosures; }
  Held(const Held&) { ++liveHeldClosures; }
  Held& operator=(const Held&) = default;
  ~Held() { --liveHeldClosures; }
};

std::string textOf(const MessagePtr& m) {
  auto* g = dynamic_cast<Greeting*>(m.get());
  return g ? g->text : "<not a Greeting>";
}

// The step the child is at; a child stuck on a lock the fork left held ends with 10 + its step,
// so the failure names the call that hung.
volatile std::sig_atomic_t childStep = 0;

extern "C" void onChildStuck(int) {
  _exit(10 + childStep);
}

// What the child checks, as its exit status: 0 when all is well.
int useAfterFork(JsonSerializerImpl& serializer, const std::string& name) {
  std::signal(SIGALRM, onChildStuck);
  alarm(30);
  childStep = 1;
  serializer.deregisterType(name);
  childStep = 2;
  if (!serializer.registerTypeIfNotRegistered("child/greeting", kGreetingTypeName, greetingToJson,
                                              greetingFromJson)) {
    return 2;
  }
  childStep = 3;
  MessagePtr hello = std::make_unique<Greeting>("hello");
  if (textOf(serializer.deserialize("child/greeting", object("text", "hi"))) != "hi") {
    return 3;
  }
  childStep = 4;
  if (serializer.serializeToJsonObject(hello)->getValue<std::string>("text") != "hello") {
    return 3;
  }
  childStep = 5;
  serializer.deregisterType("child/greeting");
  // The call that held the replaced handler has no thread here: nothing holds it any more.
  return liveHeldClosures.load() == 0 ? 0 : 4;
}

// A process forks while other threads register, deregister and dispatch, and while one thread is
// inside a handler that has been replaced: the child can register and dispatch, and releases the
// replaced handler, which no call there can still be running.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define QZ_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define QZ_UNDER_SANITIZER 1
#endif
#endif

TEST(JsonSerializerConcurrency, ChildOfAForkUsesTheSerializer) {
#if defined(QZ_UNDER_SANITIZER)
  // The sanitizer runtimes of g++ 12 hold no lock of their allocators across fork(): a child
  // forked while another thread allocates can wait for that thread's allocator lock for ever,
  // before it reaches the serializer (seen under both AddressSanitizer and ThreadSanitizer).
  GTEST_SKIP() << "the sanitizer's allocator is not fork-safe under threads";
#endif
  constexpr int kForks = 20;
  auto serializer = std::make_shared<JsonSerializerImpl>();
  const std::string name = "x/held";
  std::atomic<bool> stop{false};
  std::vector<std::thread> churn;
  for (int c = 0; c < 3; ++c) {
    churn.emplace_back([&, c] {
      const std::string other = "other/" + std::to_string(c);
      const MessagePtr bye = std::make_unique<Farewell>(c);
      while (!stop.load()) {
        serializer->registerType(other, typeid(Farewell), farewellToJson, farewellFromJson);
        serializer->serializeToJsonObject(bye);
        serializer->deregisterType(other);
      }
    });
  }
  for (int fork = 0; fork < kForks; ++fork) {
    SCOPED_TRACE("fork " + std::to_string(fork));
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    serializer->registerType(name, typeid(Greeting), greetingToJson, [&, held = Held()](JsonPtr o) {
      inside = true;
      while (!release.load()) {
        std::this_thread::yield();
      }
      return greetingFromJson(std::move(o));
    });
    std::thread caller([&] { serializer->deserialize(name, object("text", "")); });
    while (!inside.load()) {
      std::this_thread::yield();
    }
    serializer->registerType(name, typeid(Greeting), greetingToJson, greetingFromJson);
    const pid_t child = ::fork();
    if (child == 0) {
      _exit(useAfterFork(*serializer, name));
    }
    release = true;
    caller.join();
    // It goes now that its call has ended, maybe on a churning thread, which would take it along
    // into the next fork's child, where that thread never gets to free it.
    while (liveHeldClosures.load() != 0) {
      std::this_thread::yield();
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFEXITED(status) && WEXITSTATUS(status) >= 10
                ? "child stuck for 30 s at step " + std::to_string(WEXITSTATUS(status) - 10) +
                      " (1 deregister, 2 register, 3 deserialize, 4 serialize, 5 deregister)"
            : WIFEXITED(status) ? "child exited with " + std::to_string(WEXITSTATUS(status))
                                : "child ended by signal " + std::to_string(WTERMSIG(status)));
  }
  stop = true;
  for (std::thread& t : churn) {
    t.join();
  }
}

}  // namespace
}  // namespace connector::json
