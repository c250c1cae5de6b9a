// A registry change that runs out of memory part way leaves the serializer as it was.
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestMessages.h"
#include "connector/json/JsonSerializerImpl.h"

namespace {

// Allocations on this thread still to succeed before one fails; negative: none fails.
thread_local long allocationsBeforeFailure = -1;

}  // namespace

// Every allocation of the program passes here (the array and nothrow forms end up here too);
// only a test that arms the countdown sees one fail. Both stay out of line: inlined
// beside a new-expression, g++ takes their malloc() and free() for a mismatch.
[[gnu::noinline]] void* operator new(std::size_t size) {
  if (allocationsBeforeFailure >= 0 && allocationsBeforeFailure-- == 0) {
    throw std::bad_alloc();
  }
  if (void* block = std::malloc(size != 0 ? size : 1)) {
    return block;
  }
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* block) noexcept {
  std::free(block);
}
[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}

namespace connector::json {
namespace {

using testing::Farewell;
using testing::farewellFromJson;
using testing::farewellToJson;
using testing::Greeting;
using testing::greetingToJson;
using testing::kGreetingTypeName;
using testing::object;

using MessagePtr = JsonSerializer::MessagePtr;
using JsonPtr = JsonSerializer::JsonPtr;

std::string nameOf(int i) {
  return "connector/v1/Type" + std::to_string(i);
}

// Answers with `text`, so that the entry that answers can be told apart.
JsonSerializer::FromJson answering(const std::string& text) {
  return [text](JsonPtr) { return std::make_unique<Greeting>(text); };
}

// `count` names, bound by turns to a type name of their own, to Greeting by type_info, to
// Greeting by readable name and to nothing, so that all three tables and both Greeting groups
// hold some; with `keep`, all but the last `keep` names are then removed again, so that the
// tables are due to shrink.
std::shared_ptr<JsonSerializerImpl> filled(int count, int keep) {
  auto serializer = std::make_shared<JsonSerializerImpl>();
  for (int i = 0; i < count; ++i) {
    const std::string text = std::to_string(i);
    switch (i % 4) {
      case 0:
        serializer->registerTypeIfNotRegistered(nameOf(i), "test::Declared" + text, greetingToJson,
                                                answering(text));
        break;
      case 1:
        serializer->registerType(nameOf(i), typeid(Greeting), greetingToJson, answering(text));
        break;
      case 2:
        serializer->registerTypeIfNotRegistered(nameOf(i), kGreetingTypeName, greetingToJson,
                                                answering(text));
        break;
      default:
        serializer->registerTypeIfNotRegistered(nameOf(i), "", greetingToJson, answering(text));
    }
  }
  for (int i = 0; keep >= 0 && i < count - keep; ++i) {
    serializer->deregisterType(nameOf(i));
  }
  return serializer;
}

// Everything a caller can see: which entry answers each name, which name a Greeting goes out
// under, the names of Greeting in order.
std::string snapshot(JsonSerializerImpl& serializer, int count) {
  std::string seen;
  for (int i = -1; i < count; ++i) {
    const std::string name = i < 0 ? "fresh" : nameOf(i);
    try {
      seen += static_cast<const Greeting&>(*serializer.deserialize(name, object("text", ""))).text;
    } catch (const std::invalid_argument&) {
      seen += "-";
    }
    seen += ' ';
  }
  try {
    std::ostringstream text;
    serializer.serialize(std::make_unique<Greeting>("g"), text);
    seen += "| " + text.str();
  } catch (const std::invalid_argument&) {
    seen += "| none";
  }
  try {
    JsonPtr farewell = serializer.serializeToJsonObject(std::make_unique<Farewell>(1));
    seen += " | farewell";
  } catch (const std::invalid_argument&) {
    seen += " | no farewell";
  }
  for (const std::string& name : serializer.getNamesOfType(typeid(Greeting))) {
    seen += " " + name;
  }
  return seen;
}

TEST(JsonSerializerAllocation, AChangeThatRunsOutOfMemoryChangesNothing) {
  struct Change {
    const char* what;
    std::function<void(JsonSerializerImpl&)> run;
  };
  const std::vector<Change> changes = {
      {"fresh name bound to a new type name",
       [](JsonSerializerImpl& s) {
         s.registerTypeIfNotRegistered("fresh", "test::Fresh", greetingToJson, answering("new"));
       }},
      {"fresh name bound to a type_info of its own",
       [](JsonSerializerImpl& s) {
         s.registerType("fresh", typeid(Farewell), farewellToJson, farewellFromJson);
       }},
      {"fresh name joining a group",
       [](JsonSerializerImpl& s) {
         s.registerTypeIfNotRegistered("fresh", kGreetingTypeName, greetingToJson,
                                       answering("new"));
       }},
      {"replacement bound anew",
       [](JsonSerializerImpl& s) {
         s.registerType(nameOf(36), typeid(Farewell), farewellToJson, farewellFromJson);
       }},
      {"replacement bound alike",
       [](JsonSerializerImpl& s) {
         s.registerType(nameOf(37), typeid(Greeting), greetingToJson, answering("new"));
       }},
      {"removal by name", [](JsonSerializerImpl& s) { s.deregisterType(nameOf(38)); }},
      {"removal by type", [](JsonSerializerImpl& s) { s.deregisterType(typeid(Greeting)); }},
  };
  // Sizes around the tables' first growths, full and after removals.
  for (int keep : {-1, 3}) {
    for (int count = 0; count <= 40; ++count) {
      for (const Change& change : changes) {
        SCOPED_TRACE(std::string(change.what) + ", " + std::to_string(count) + " names, keep " +
                     std::to_string(keep));
        for (long failAt = 0;; ++failAt) {
          auto serializer = filled(count, keep);
          const std::string before = snapshot(*serializer, count);
          bool failed = false;
          allocationsBeforeFailure = failAt;
          try {
            change.run(*serializer);
          } catch (const std::bad_alloc&) {
            failed = true;
          }
          allocationsBeforeFailure = -1;
          if (!failed) {
            break;
          }
          ASSERT_EQ(snapshot(*serializer, count), before) << "failing allocation " << failAt;
        }
      }
    }
  }
}

}  // namespace
}  // namespace connector::json
