/*
 * Exercises the serializer as a registry of named handler pairs: which name a message type
 * resolves to, which handlers a name runs, how failures surface and how long a handler's closure
 * lives. Messages leave through serialize, serializeValue or serializeToJsonObject and come back
 * through deserialize, where the name is read from the envelope or passed by the caller. The
 * fixture supplies a new serializer for each test, and most table-driven tests build another per
 * case so that registrations cannot leak between cases. Handlers that call back do so through a
 * weak_ptr, because the serializer owns its handlers and a shared_ptr would form a cycle.
 */
#include "connector/json/JsonSerializerImpl.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>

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
using testing::Unregistered;

using MessagePtr = JsonSerializer::MessagePtr;
using JsonPtr = JsonSerializer::JsonPtr;

// A null or wrongly typed message yields a marker string, so a mistake shows up as a readable
// mismatch in EXPECT_EQ and not as a null dereference.
std::string textOf(const MessagePtr& m) {
  auto* g = dynamic_cast<Greeting*>(m.get());
  return g ? g->text : "<not a Greeting>";
}

// extract demands the exact stored type and throws otherwise, so the text must have an object at
// its top level; an array such as [1] would already fail here.
JsonPtr parse(const std::string& text) {
  return Poco::JSON::Parser().parse(text).extract<JsonPtr>();
}

class JsonSerializerImplTest : public ::testing::Test {
 protected:
  // Shared ownership is needed because handlers in later tests keep a weak_ptr to the serializer
  // and lock it during a call.
  std::shared_ptr<JsonSerializerImpl> serializer = std::make_shared<JsonSerializerImpl>();
};

TEST_F(JsonSerializerImplTest, FirstRegistrationWinsUnlessReplaced) {
  // The result tells whether the handlers were installed: true for a free name, false for a taken
  // one.
  EXPECT_TRUE(serializer->registerTypeIfNotRegistered("greeting", typeid(Greeting), greetingToJson,
                                                      greetingFromJson));
  // Neither form of the conditional registration touches a taken name.
  EXPECT_FALSE(serializer->registerTypeIfNotRegistered("greeting", typeid(Farewell), farewellToJson,
                                                       farewellFromJson));
  EXPECT_FALSE(serializer->registerTypeIfNotRegistered("greeting", "connector::json::Farewell",
                                                       farewellToJson, farewellFromJson));
  // Handlers and type binding are checked separately: a refused registration that still recorded
  // Farewell for this name would pass the first check and fail the last.
  EXPECT_EQ(textOf(serializer->deserialize("greeting", object("text", "hi"))), "hi");
  EXPECT_EQ(serializer->getNamesOfType(typeid(Greeting)), std::vector<std::string>{"greeting"});
  EXPECT_TRUE(serializer->getNamesOfType(typeid(Farewell)).empty());

  // Replacement takes the name over, handlers and type alike.
  serializer->registerType("greeting", typeid(Farewell), farewellToJson, farewellFromJson);
  JsonPtr code(new Poco::JSON::Object);
  code->set("code", 7);
  MessagePtr m = serializer->deserialize("greeting", std::move(code));
  // A fatal assertion, because the static_cast on the next line is only valid once the message is
  // known to be a Farewell.
  ASSERT_NE(dynamic_cast<Farewell*>(m.get()), nullptr);
  EXPECT_EQ(static_cast<Farewell&>(*m).code, 7);
  // The old type must lose the name as well; otherwise a Greeting would still find "greeting" and
  // be handed to Farewell's handler.
  EXPECT_TRUE(serializer->getNamesOfType(typeid(Greeting)).empty());
  EXPECT_EQ(serializer->getNamesOfType(typeid(Farewell)), std::vector<std::string>{"greeting"});
}

TEST_F(JsonSerializerImplTest, DeregistersByNameAndByType) {
  // "a" is bound by type_info and "b" by readable type name, yet both count as names of Greeting,
  // so the removals below cover both kinds of binding.
  serializer->registerType("a", typeid(Greeting), greetingToJson, greetingFromJson);
  serializer->registerTypeIfNotRegistered("b", kGreetingTypeName, greetingToJson, greetingFromJson);
  serializer->registerType("c", typeid(Farewell), farewellToJson, farewellFromJson);
  EXPECT_EQ(serializer->getNamesOfType(typeid(Greeting)), (std::vector<std::string>{"a", "b"}));

  serializer->deregisterType("no such name");  // ignored
  serializer->deregisterType("a");
  EXPECT_EQ(serializer->getNamesOfType(typeid(Greeting)), std::vector<std::string>{"b"});
  // A removed name fails exactly like one that was never registered.
  EXPECT_THROW(serializer->deserialize("a", object("text", "x")), std::invalid_argument);

  // By type goes for names bound by readable name as well; other types stay.
  serializer->registerType("a", typeid(Greeting), greetingToJson, greetingFromJson);
  // One call has to remove both "a", bound by type_info, and "b", bound by text.
  serializer->deregisterType(typeid(Greeting));
  EXPECT_TRUE(serializer->getNamesOfType(typeid(Greeting)).empty());
  EXPECT_EQ(serializer->getNamesOfType(typeid(Farewell)), std::vector<std::string>{"c"});
  serializer->deregisterType(typeid(Unregistered));  // ignored
}

TEST_F(JsonSerializerImplTest, SerializesByTypeByTypeNameTextAndByName) {
  struct Case {
    const char* what;
    // Receives the serializer as an argument because each case runs against its own instance,
    // created in the loop below.
    std::function<void(JsonSerializerImpl&)> setUp;
    std::string expectedName;  // the envelope's "type"
  };
  const std::vector<Case> cases = {
      {"by type_info",
       [](JsonSerializerImpl& s) {
         s.registerType("g", typeid(Greeting), greetingToJson, greetingFromJson);
       },
       "g"},
      {"by readable type name",
       [](JsonSerializerImpl& s) {
         s.registerTypeIfNotRegistered("g-text", kGreetingTypeName, greetingToJson,
                                       greetingFromJson);
       },
       "g-text"},
      {"type_info before text, whatever the order",
       [](JsonSerializerImpl& s) {
         // Registered first and still loses: a binding by type_info goes ahead of one by text, and
         // registration order only decides within each kind.
         s.registerTypeIfNotRegistered("g-text", kGreetingTypeName, greetingToJson,
                                       greetingFromJson);
         s.registerType("g", typeid(Greeting), greetingToJson, greetingFromJson);
       },
       "g"},
      {"first of several names",
       [](JsonSerializerImpl& s) {
         s.registerType("first", typeid(Greeting), greetingToJson, greetingFromJson);
         s.registerType("second", typeid(Greeting), greetingToJson, greetingFromJson);
         // Registering "first" again replaces its handlers but does not move it behind "second",
         // so a Greeting still finds "first".
         s.registerType("first", typeid(Greeting), greetingToJson, greetingFromJson);
       },
       "first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = std::make_shared<JsonSerializerImpl>();
    c.setUp(*s);
    MessagePtr hello = std::make_unique<Greeting>("hello");
    std::ostringstream text;
    s->serialize(hello, text);
    // The whole text is compared, so the order of "type" and "value" and the lack of whitespace
    // are part of what is checked.
    EXPECT_EQ(text.str(), "{\"type\":\"" + c.expectedName + "\",\"value\":{\"text\":\"hello\"}}");
    // The front of this list must be the name serialize chose, since both answer the question of
    // which name a Greeting finds.
    EXPECT_EQ(s->getNamesOfType(typeid(Greeting)).front(), c.expectedName);
    // Here "text" sits at the top level: serializeToJsonObject gives the value without the
    // envelope, both when the name is looked up and when it is passed in.
    EXPECT_EQ(s->serializeToJsonObject(hello)->getValue<std::string>("text"), "hello");
    EXPECT_EQ(s->serializeToJsonObject(c.expectedName, hello)->getValue<std::string>("text"),
              "hello");
  }
}

// Which name a message of a type finds, and the names of that type, after each kind of change
// to the names bound to it.
TEST_F(JsonSerializerImplTest, LookupByMessageFollowsEveryChange) {
  struct Case {
    const char* what;
    std::function<void(JsonSerializerImpl&)> change;
    std::vector<std::string> namesOfGreeting;  // the first is what a Greeting finds
  };
  // Before each change: "first" and "second" bound to Greeting by type_info, "text" by
  // readable name, "farewell" to Farewell.
  const std::vector<Case> cases = {
      {"the first rebound to another type",
       [](JsonSerializerImpl& s) {
         // Takes "first" out of Greeting's list, so {first, second, text} becomes {second, text}
         // and the next name by type_info is found.
         s.registerType("first", typeid(Farewell), farewellToJson, farewellFromJson);
       },
       {"second", "text"}},
      {"the first rebound away and back keeps its place",
       [](JsonSerializerImpl& s) {
         // A place belongs to the name and not to its binding: while "first" points to Farewell it
         // is absent from Greeting's list, and on its return it is ahead of "second" again.
         s.registerType("first", typeid(Farewell), farewellToJson, farewellFromJson);
         s.registerType("first", typeid(Greeting), greetingToJson, greetingFromJson);
       },
       {"first", "second", "text"}},
      {"the first removed and registered again comes last",
       [](JsonSerializerImpl& s) {
         // Unlike a rebinding, a removal gives the place up. "first" comes back behind "second",
         // but still ahead of "text", which is bound by the weaker kind.
         s.deregisterType("first");
         s.registerType("first", typeid(Greeting), greetingToJson, greetingFromJson);
       },
       {"second", "first", "text"}},
      {"all bound by type_info removed: the one bound by text is found",
       [](JsonSerializerImpl& s) {
         s.deregisterType("first");
         s.deregisterType("second");
       },
       {"text"}},
      {"the one bound by text replaced by a registration by type_info",
       [](JsonSerializerImpl& s) {
         // "text" moves from the names bound by text to those bound by type_info. The list reads
         // as before because it was also registered after "first" and "second".
         s.registerType("text", typeid(Greeting), greetingToJson, greetingFromJson);
       },
       {"first", "second", "text"}},
      {"a name of another type rebound to this one keeps its place, ahead of the others",
       [](JsonSerializerImpl& s) {
         // "farewell" was registered before the others, so once it is bound to Greeting by
         // type_info it becomes the name a Greeting finds.
         s.registerType("farewell", typeid(Greeting), greetingToJson, greetingFromJson);
       },
       {"farewell", "first", "second", "text"}},
      {"all removed by type",
       [](JsonSerializerImpl& s) { s.deregisterType(typeid(Greeting)); },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = std::make_shared<JsonSerializerImpl>();
    // The order of these four registrations decides the expected lists; "farewell" has to come
    // first for the case that rebinds it.
    s->registerType("farewell", typeid(Farewell), farewellToJson, farewellFromJson);
    s->registerType("first", typeid(Greeting), greetingToJson, greetingFromJson);
    s->registerType("second", typeid(Greeting), greetingToJson, greetingFromJson);
    s->registerTypeIfNotRegistered("text", kGreetingTypeName, greetingToJson, greetingFromJson);
    c.change(*s);
    EXPECT_EQ(s->getNamesOfType(typeid(Greeting)), c.namesOfGreeting);
    MessagePtr hello = std::make_unique<Greeting>("hello");
    // With no name left there is nothing for front() to return, which would be undefined on an
    // empty vector, so this case ends after checking the exception.
    if (c.namesOfGreeting.empty()) {
      EXPECT_THROW(s->serialize(hello, std::cout), std::invalid_argument);
      continue;
    }
    std::ostringstream text;
    s->serialize(hello, text);
    EXPECT_EQ(text.str(),
              "{\"type\":\"" + c.namesOfGreeting.front() + "\",\"value\":{\"text\":\"hello\"}}");
  }
}

// A conditional registration by text installs nothing over a taken name; it teaches a name
// registered by text with no type name the type name it brings, and nothing else changes.
TEST_F(JsonSerializerImplTest, NameWithoutTypeNameLearnsOneInPlace) {
  // Every case registers "x/a" once through registerFirst and then tries it again with
  // laterTypeName. The tags "first" and "later" reveal whose handlers ran.
  struct Case {
    const char* what;
    std::function<void(JsonSerializerImpl&)> registerFirst;  // "x/a", by the "first" functions
    std::string laterTypeName;                               // of a later "x/a", "later"
    std::vector<std::string> namesOfGreeting;
  };
  // Ignores the message and answers with its tag, so the output identifies the registration that
  // supplied the handler. The tag is copied into the closure because the parameter is gone when
  // the handler runs.
  auto toJsonOf = [](std::string tag) {
    return [tag](const MessagePtr&) { return object("by", tag); };
  };
  // The counterpart for reading: the input JSON is ignored and the tag becomes the text of the
  // Greeting.
  auto fromJsonOf = [](std::string tag) {
    return [tag](JsonPtr) -> MessagePtr { return std::make_unique<Greeting>(tag); };
  };
  const std::vector<Case> cases = {
      {"no type name: learns it, keeps its place ahead of a later name",
       [&](JsonSerializerImpl& s) {
         // With an empty type name, "x/a" is reachable by name but not by message. Once it learns
         // Greeting's name it precedes "x/b", because its place dates from its registration and
         // not from the moment it learnt.
         s.registerTypeIfNotRegistered("x/a", "", toJsonOf("first"), fromJsonOf("first"));
         s.registerTypeIfNotRegistered("x/b", kGreetingTypeName, toJsonOf("b"), fromJsonOf("b"));
       },
       kGreetingTypeName,
       {"x/a", "x/b"}},
      {"a type name already: keeps it",
       [&](JsonSerializerImpl& s) {
         // A type name already present is not overwritten, so "x/a" stays with Farewell and a
         // Greeting finds nothing.
         s.registerTypeIfNotRegistered("x/a", "connector::json::testing::Farewell",
                                       toJsonOf("first"), fromJsonOf("first"));
       },
       kGreetingTypeName,
       {}},
      {"a type_info: keeps it",
       [&](JsonSerializerImpl& s) {
         // A binding by type_info counts as knowing the type too, so the later text is not taken
         // up.
         s.registerType("x/a", typeid(Farewell), toJsonOf("first"), fromJsonOf("first"));
       },
       kGreetingTypeName,
       {}},
      {"no type name, none brought: stays without",
       [&](JsonSerializerImpl& s) {
         s.registerTypeIfNotRegistered("x/a", "", toJsonOf("first"), fromJsonOf("first"));
       },
       "",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = std::make_shared<JsonSerializerImpl>();
    c.registerFirst(*s);
    // False even in the case where the type name is learnt: the result reports whether handlers
    // were installed, not whether anything changed.
    EXPECT_FALSE(s->registerTypeIfNotRegistered("x/a", c.laterTypeName, toJsonOf("later"),
                                                fromJsonOf("later")));
    EXPECT_EQ(textOf(s->deserialize("x/a", object("text", ""))), "first");
    EXPECT_EQ(s->getNamesOfType(typeid(Greeting)), c.namesOfGreeting);
    MessagePtr hello = std::make_unique<Greeting>();
    // An empty expected list means a Greeting must not reach "x/a" by its type, although the name
    // itself just worked in deserialize.
    if (c.namesOfGreeting.empty()) {
      EXPECT_THROW(s->serializeToJsonObject(hello), std::invalid_argument);
    } else {
      // The learnt type name leads to the handlers of the first registration, not to those that
      // came along with the name.
      EXPECT_EQ(s->serializeToJsonObject(hello)->getValue<std::string>("by"), "first");
    }
  }
  // What was learnt goes with the type.
  auto s = std::make_shared<JsonSerializerImpl>();
  // Registered without a type name, then taught one. Removal by type can find "x/a" only through
  // what it learnt, so the exception at the end proves that the link works in that direction as
  // well.
  s->registerTypeIfNotRegistered("x/a", "", greetingToJson, greetingFromJson);
  s->registerTypeIfNotRegistered("x/a", kGreetingTypeName, greetingToJson, greetingFromJson);
  s->deregisterType(typeid(Greeting));
  EXPECT_THROW(s->deserialize("x/a", object("text", "")), std::invalid_argument);
}

// Enough names that the tables grow several times, then shrink: every name stays found, every
// removed one stays gone, and the names of a type keep their order.
TEST_F(JsonSerializerImplTest, ManyNamesThroughGrowingAndShrinkingTables) {
  constexpr int kCount = 3000;
  auto nameOf = [](int i) { return "connector/v1/Type" + std::to_string(i); };
  // Every third name bound to Greeting by type_info, every third by readable name, the rest to
  // nothing; each from-JSON function answers with its own number.
  auto add = [&](int i) {
    // The number is captured by value, so each name has a handler of its own and a lookup that
    // lands on the wrong entry gives a wrong number.
    auto fromJson = [i](JsonPtr) { return std::make_unique<Greeting>(std::to_string(i)); };
    // Remainder 0 binds by type_info, 1 by readable name and 2 to no type. For example, Type3 and
    // Type4 are names of Greeting while Type5 is reachable by name only.
    if (i % 3 == 0) {
      serializer->registerType(nameOf(i), typeid(Greeting), greetingToJson, fromJson);
    } else {
      serializer->registerTypeIfNotRegistered(nameOf(i), i % 3 == 1 ? kGreetingTypeName : "",
                                              greetingToJson, fromJson);
    }
  };
  // A plain model of the registry that the test updates alongside it; check compares the
  // serializer against this list.
  std::vector<int> order;  // registration order of the names present
  auto check = [&](const std::string& when) {
    SCOPED_TRACE(when);
    std::vector<bool> present(kCount, false);
    for (int i : order) {
      present[static_cast<std::size_t>(i)] = true;
    }
    // Mismatches are counted and asserted once, so a broken table gives one failure instead of
    // thousands.
    int wrong = 0;
    for (int i = 0; i < kCount; ++i) {
      if (present[static_cast<std::size_t>(i)]) {
        wrong +=
            textOf(serializer->deserialize(nameOf(i), object("text", ""))) != std::to_string(i);
      } else {
        // A removed name has to throw; reaching the increment means it was still found. Other
        // exception types are not caught and fail the test.
        try {
          serializer->deserialize(nameOf(i), object("text", ""));
          ++wrong;
        } catch (const std::invalid_argument&) {
        }
      }
    }
    EXPECT_EQ(wrong, 0);
    std::vector<std::string> expected;
    // Two passes rebuild the documented order: names bound by type_info first, then those bound by
    // text, each in registration order. For 0 to 5 that gives Type0, Type3, Type1, Type4; numbers
    // with remainder 2 match neither pass.
    for (int bound : {0, 1}) {
      for (int i : order) {
        if (i % 3 == bound) {
          expected.push_back(nameOf(i));
        }
      }
    }
    EXPECT_EQ(serializer->getNamesOfType(typeid(Greeting)), expected);
  };

  for (int i = 0; i < kCount; ++i) {
    add(i);
    order.push_back(i);
  }
  check("all registered");
  // Removes every other entry, leaving 1500 names scattered among the removed ones, so lookups
  // have to get past the gaps.
  for (int i = 1; i < kCount; i += 2) {
    serializer->deregisterType(nameOf(i));
  }
  order.erase(std::remove_if(order.begin(), order.end(), [](int i) { return i % 2 == 1; }),
              order.end());
  check("odd ones removed");
  // The last number removed is 2988, which leaves 2990, 2992, 2994, 2996 and 2998; the model is
  // set to these five below.
  for (int i = 0; i < kCount - 10; i += 2) {
    serializer->deregisterType(nameOf(i));
  }
  order.assign({kCount - 10, kCount - 8, kCount - 6, kCount - 4, kCount - 2});
  check("all but five removed");
  for (int i = 0; i < kCount; i += 7) {
    add(i);
    // Of the five survivors only 2996 (7 * 428) is added again. It is still registered and keeps
    // its place, so it must not enter the model twice; the other multiples of 7 go to the end.
    if (std::find(order.begin(), order.end(), i) == order.end()) {
      order.push_back(i);
    }
  }
  check("some registered again");
}

TEST_F(JsonSerializerImplTest, TextRoundTripUsesTheEnvelopeOnlyWhereItShould) {
  serializer->registerType("greeting", typeid(Greeting), greetingToJson, greetingFromJson);
  // A handler is free to have a member called "type" of its own.
  serializer->registerType(
      "typed", typeid(Farewell),
      [](const MessagePtr& m) {
        // This "type" ends up inside "value", one level below the envelope's own. Mixing up the
        // two levels would either dispatch to "mine" or lose the member.
        JsonPtr o = farewellToJson(m);
        o->set("type", "mine");
        return o;
      },
      [](JsonPtr o) {
        // Proves that the handler receives the inner object: with the whole envelope it would see
        // "typed" here.
        EXPECT_EQ(o->getValue<std::string>("type"), "mine");
        return farewellFromJson(o);
      });

  // The accented letter and the quotes force the text through encoding and escaping, which must be
  // undone exactly on the way back.
  MessagePtr hello = std::make_unique<Greeting>("h\u00e9llo \"quoted\"");
  std::ostringstream full, value;
  serializer->serialize(hello, full);
  // Writes the value without the envelope. Such text does not say which handler it needs, so
  // reading it back takes the name as an argument.
  serializer->serializeValue(hello, value);
  EXPECT_EQ(textOf(serializer->deserialize(parse(full.str()))), "h\u00e9llo \"quoted\"");
  EXPECT_EQ(textOf(serializer->deserialize("greeting", parse(value.str()))),
            "h\u00e9llo \"quoted\"");
  EXPECT_FALSE(parse(value.str())->has("type"));

  MessagePtr bye = std::make_unique<Farewell>(3);
  std::ostringstream byeText;
  serializer->serialize(bye, byeText);
  MessagePtr back = serializer->deserialize(parse(byeText.str()));
  ASSERT_NE(dynamic_cast<Farewell*>(back.get()), nullptr);
  EXPECT_EQ(static_cast<Farewell&>(*back).code, 3);
}

// Derives directly from std::exception, so it is neither an invalid_argument nor a runtime_error
// and cannot be confused with a failure raised by the serializer itself.
struct HandlerFault : std::exception {
  const char* what() const noexcept override { return "handler fault"; }
};

TEST_F(JsonSerializerImplTest, BadInputFailsClearlyAndChangesNothing) {
  serializer->registerType("greeting", typeid(Greeting), greetingToJson, greetingFromJson);
  // Both handlers return null pointers without throwing, which the serializer has to turn into an
  // error of its own.
  serializer->registerType(
      "empty", typeid(Farewell), [](const MessagePtr&) { return JsonPtr(); },
      [](JsonPtr) { return MessagePtr(); });
  // Has no type name because it is only called by name; it must not take part in lookups by
  // message type.
  serializer->registerTypeIfNotRegistered(
      "throws", "", [](const MessagePtr&) -> JsonPtr { throw HandlerFault(); },
      [](JsonPtr) -> MessagePtr { throw HandlerFault(); });

  auto envelope = [](const std::string& text) { return parse(text); };
  struct Case {
    const char* what;
    std::function<void()> call;
    // Only a fragment is compared, so the wording may change as long as the offending name or
    // field is still mentioned.
    std::string fault;  // expected in what()
  };
  JsonSerializerImpl& s = *serializer;
  // Faults in what the caller passes in: unknown names, unregistered types, missing messages and
  // malformed envelopes. All of them surface as std::invalid_argument.
  const std::vector<Case> invalid = {
      {"unknown name", [&] { s.deserialize("connector/v1/nope", object("text", "x")); },
       "'connector/v1/nope'"},
      {"unknown name, serializing",
       [&] { s.serializeToJsonObject("nope", std::make_unique<Greeting>("x")); }, "'nope'"},
      {"unregistered message type",
       [&] { s.serializeToJsonObject(std::make_unique<Unregistered>()); },
       "connector::json::testing::Unregistered"},
      {"unregistered message type, text",
       [&] {
         std::ostringstream out;
         s.serialize(std::make_unique<Unregistered>(), out);
       },
       "Unregistered"},
      {"empty message", [&] { s.serializeToJsonObject(MessagePtr()); }, "no message"},
      {"empty message by name", [&] { s.serializeToJsonObject("greeting", MessagePtr()); },
       "no message"},
      {"empty object", [&] { s.deserialize(JsonPtr()); }, "no JSON object"},
      {"empty object by name", [&] { s.deserialize("greeting", JsonPtr()); }, "'greeting'"},
      {"no type field", [&] { s.deserialize(envelope(R"({"value":{"text":"x"}})")); },
       "no \"type\""},
      {"type not a string", [&] { s.deserialize(envelope(R"({"type":42,"value":{}})")); },
       "not a string"},
      {"type null", [&] { s.deserialize(envelope(R"({"type":null,"value":{}})")); },
       "not a string"},
      {"no value", [&] { s.deserialize(envelope(R"({"type":"greeting"})")); }, "\"value\""},
      {"value not an object",
       [&] { s.deserialize(envelope(R"({"type":"greeting","value":[1]})")); }, "\"value\""},
      {"unknown name in envelope",
       [&] { s.deserialize(envelope(R"({"type":"other","value":{}})")); }, "'other'"},
  };
  for (const Case& c : invalid) {
    SCOPED_TRACE(c.what);
    // Written out instead of EXPECT_THROW because the message text is inspected too. ADD_FAILURE
    // is not fatal, so the remaining cases still run.
    try {
      c.call();
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.fault), std::string::npos) << e.what();
    }
  }
  // Here the input is fine and the handler fails to deliver, which is reported as
  // std::runtime_error. Neither exception type derives from the other, so the two tables cannot
  // pass for each other.
  const std::vector<Case> runtime = {
      {"serializer returns nothing",
       [&] { s.serializeToJsonObject(std::make_unique<Farewell>(1)); }, "'empty'"},
      {"deserializer returns nothing", [&] { s.deserialize("empty", object("code", "1")); },
       "'empty'"},
  };
  for (const Case& c : runtime) {
    SCOPED_TRACE(c.what);
    try {
      c.call();
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.fault), std::string::npos) << e.what();
    }
  }
  // A handler's own exception arrives as it was thrown.
  EXPECT_THROW(s.deserialize("throws", object("text", "x")), HandlerFault);
  // Both directions let the exception through unwrapped, so a caller can catch the handler's own
  // type.
  EXPECT_THROW(s.serializeToJsonObject("throws", std::make_unique<Greeting>("x")), HandlerFault);

  // After all these failures the registry still holds the same binding and its handler still
  // works.
  EXPECT_EQ(s.getNamesOfType(typeid(Greeting)), std::vector<std::string>{"greeting"});
  EXPECT_EQ(textOf(s.deserialize("greeting", object("text", "still"))), "still");
}

TEST_F(JsonSerializerImplTest, HandlersMayReenterTheSerializer) {
  // A message holding another one: the outer handler dispatches the inner by name.
  serializer->registerType("greeting", typeid(Greeting), greetingToJson, greetingFromJson);
  std::weak_ptr<JsonSerializer> weak = serializer;
  serializer->registerTypeIfNotRegistered(
      "wrapper", "", [](const MessagePtr&) { return JsonPtr(); },
      [weak](JsonPtr o) { return weak.lock()->deserialize("greeting", o->getObject("inner")); });
  // The inner object carries no type of its own; the outer handler supplies the name "greeting"
  // for it.
  JsonPtr wrapper(new Poco::JSON::Object);
  wrapper->set("inner", object("text", "inside"));
  EXPECT_EQ(textOf(serializer->deserialize("wrapper", std::move(wrapper))), "inside");

  // A handler that waits for another thread that registers.
  serializer->registerTypeIfNotRegistered(
      "waits", "", [](const MessagePtr&) { return JsonPtr(); },
      [weak](JsonPtr o) {
        // The handler waits in join while the other thread registers a type. If the serializer
        // held its lock during the handler call, each thread would wait for the other forever.
        std::thread other([weak] {
          weak.lock()->registerType("late", typeid(Farewell), farewellToJson, farewellFromJson);
        });
        other.join();
        return greetingFromJson(o);
      });
  EXPECT_EQ(textOf(serializer->deserialize("waits", object("text", "w"))), "w");
  EXPECT_EQ(serializer->getNamesOfType(typeid(Farewell)), std::vector<std::string>{"late"});

  // A handler that removes itself while it runs still finishes its call.
  serializer->registerTypeIfNotRegistered(
      "once", "", [](const MessagePtr&) { return JsonPtr(); },
      [weak, keep = std::string(100, 'k')](JsonPtr o) {
        // Removes the registry's hold on the closure that is executing. The running call must keep
        // its own hold, or the captures would be destroyed before the next line reads them.
        weak.lock()->deregisterType("once");
        EXPECT_EQ(keep.size(), 100u);  // the closure is still alive
        return greetingFromJson(o);
      });
  EXPECT_EQ(textOf(serializer->deserialize("once", object("text", "o"))), "o");
  // The removal took effect at once for new calls, although the call that made it ran to its end.
  EXPECT_THROW(serializer->deserialize("once", object("text", "o")), std::invalid_argument);
}

// The way a deferred type's placeholder works: it puts the real handlers in its own place, on
// the calling thread, then hands the call back to the serializer under the same name.
TEST_F(JsonSerializerImplTest, PlaceholderReplacesItselfAndRedispatches) {
  const std::string name = "connector/v1/Greeting";
  int placeholderCalls = 0;
  int realCalls = 0;
  std::weak_ptr<JsonSerializer> weak = serializer;
  // Uses registerType because the name is taken by the placeholder; the conditional form would
  // leave the placeholder in place.
  auto installReal = [weak, name, &realCalls] {
    weak.lock()->registerType(
        name, typeid(Greeting),
        [&realCalls](const MessagePtr& m) {
          ++realCalls;
          return greetingToJson(m);
        },
        [&realCalls](JsonPtr o) {
          ++realCalls;
          return greetingFromJson(o);
        });
  };
  auto registerPlaceholder = [&] {
    return serializer->registerTypeIfNotRegistered(
        name, kGreetingTypeName,
        [&, weak](const MessagePtr& m) {
          ++placeholderCalls;
          // Installing has to come before the call is handed back, otherwise the dispatch would
          // reach this placeholder again. The closure is replaced while it runs and still reads
          // its captures afterwards, so it relies on the serializer keeping it alive.
          installReal();
          // Goes by message type and not by name; the real handlers were just bound to Greeting by
          // type_info, so the lookup ends at the same name.
          return weak.lock()->serializeToJsonObject(m);
        },
        [&, weak](JsonPtr o) {
          ++placeholderCalls;
          installReal();
          return weak.lock()->deserialize(name, std::move(o));
        });
  };

  ASSERT_TRUE(registerPlaceholder());
  EXPECT_EQ(textOf(serializer->deserialize(name, object("text", "first"))), "first");
  EXPECT_EQ(textOf(serializer->deserialize(name, object("text", "second"))), "second");
  // The first call runs the placeholder and then the real handler, the second only the real one: 1
  // placeholder call and 2 real calls.
  EXPECT_EQ(placeholderCalls, 1);
  EXPECT_EQ(realCalls, 2);
  EXPECT_FALSE(registerPlaceholder());  // the real handlers stay

  // Removal frees the name, so the conditional registration succeeds again and the serializing
  // direction can start from a placeholder too.
  serializer->deregisterType(name);
  ASSERT_TRUE(registerPlaceholder());
  MessagePtr hello = std::make_unique<Greeting>("out");
  EXPECT_EQ(serializer->serializeToJsonObject(hello)->getValue<std::string>("text"), "out");
  EXPECT_EQ(placeholderCalls, 2);
  EXPECT_EQ(realCalls, 3);
}

TEST_F(JsonSerializerImplTest, PlaceholderThatNeverGetsReplacedFailsBounded) {
  std::weak_ptr<JsonSerializer> weak = serializer;
  int calls = 0;
  serializer->registerTypeIfNotRegistered(
      "loops", kGreetingTypeName,
      [weak, &calls](const MessagePtr& m) {
        // Hands the call back without replacing itself, so each dispatch leads straight to the
        // next. Only the serializer's nesting limit ends the recursion.
        ++calls;
        return weak.lock()->serializeToJsonObject(m);
      },
      [weak, &calls](JsonPtr o) {
        ++calls;
        return weak.lock()->deserialize("loops", std::move(o));
      });
  EXPECT_THROW(serializer->deserialize("loops", object("text", "x")), std::runtime_error);
  // The handler runs exactly kMaxNestedDispatch times: the dispatch beyond the limit is refused
  // before its handler is entered.
  EXPECT_EQ(calls, JsonSerializerImpl::kMaxNestedDispatch);
  EXPECT_THROW(serializer->serializeToJsonObject(std::make_unique<Greeting>("x")),
               std::runtime_error);
  // The thread's count is back to zero: ordinary dispatch works again.
  serializer->registerType("greeting", typeid(Farewell), farewellToJson, farewellFromJson);
  EXPECT_NO_THROW(serializer->serializeToJsonObject(std::make_unique<Farewell>(1)));
}

// A replaced or removed handler must not linger (its code may belong to a library that is about
// to be unloaded): it goes as soon as no call is using it, also when threads that used it
// before are still alive.
TEST_F(JsonSerializerImplTest, ReplacedHandlersGoAsSoonAsNoCallUsesThem) {
  auto token = std::make_shared<int>(0);
  // Once the local token is reset, the handler's captured copy is the sole owner, so watch expires
  // at the moment the closure is destroyed.
  std::weak_ptr<int> watch = token;
  serializer->registerType("g", typeid(Greeting), greetingToJson,
                           [token](JsonPtr o) { return greetingFromJson(o); });
  token.reset();

  std::mutex mutex;
  std::condition_variable changed;
  bool used = false, replaced = false;
  // This thread finishes a call and then stays alive, waiting. A reference to the handler cached
  // per thread would keep the closure alive and be noticed below.
  std::thread idle([&] {
    serializer->deserialize("g", object("text", "x"));
    std::unique_lock<std::mutex> lock(mutex);
    used = true;
    changed.notify_all();
    changed.wait(lock, [&] { return replaced; });
  });
  {
    // Waits until the other thread's call is over, so that the replacement below really happens
    // with no call in progress.
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return used; });
  }
  serializer->registerType("g", typeid(Greeting), greetingToJson, greetingFromJson);
  // Checked while the other thread is still waiting; after the join, a reference held by that
  // thread would already be gone and the check would prove nothing.
  EXPECT_TRUE(watch.expired());
  {
    // The flag changes under the mutex so that the waiting thread cannot miss the notification
    // between testing it and going to sleep.
    std::lock_guard<std::mutex> lock(mutex);
    replaced = true;
  }
  changed.notify_all();
  idle.join();

  // Removed from inside its own call: alive until that call is over, gone right after.
  token = std::make_shared<int>(0);
  watch = token;
  std::weak_ptr<JsonSerializer> weak = serializer;
  serializer->registerType("self", typeid(Farewell), farewellToJson,
                           [token, weak, &watch](JsonPtr o) {
                             weak.lock()->deregisterType("self");
                             // The registry has let go by now, so only the running call keeps the
                             // closure and its token alive.
                             EXPECT_FALSE(watch.expired());
                             return farewellFromJson(o);
                           });
  token.reset();
  JsonPtr code(new Poco::JSON::Object);
  code->set("code", 1);
  serializer->deserialize("self", std::move(code));
  EXPECT_TRUE(watch.expired());
}

// A replaced handler that a call on another thread is still running outlives any number of
// later registry changes, and goes once that call is over.
TEST_F(JsonSerializerImplTest, HandlersInUseSurviveLaterChanges) {
  auto token = std::make_shared<int>(7);
  std::weak_ptr<int> watch = token;
  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false, finish = false;
  // Everything is captured by reference except token, which is copied so that the closure owns a
  // share and its lifetime can be observed.
  serializer->registerType("busy", typeid(Greeting), greetingToJson, [&, token](JsonPtr o) {
    std::unique_lock<std::mutex> lock(mutex);
    inside = true;
    changed.notify_all();
    // Waiting releases the mutex, which lets the main thread see that the handler is inside its
    // call and set finish later.
    changed.wait(lock, [&] { return finish; });
    EXPECT_EQ(*token, 7);  // the closure is still alive
    return greetingFromJson(o);
  });
  token.reset();
  std::thread caller(
      [&] { EXPECT_EQ(textOf(serializer->deserialize("busy", object("text", "b"))), "b"); });
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return inside; });
  }
  // From here on only the blocked call holds the old handler; new calls get the replacement.
  serializer->registerType("busy", typeid(Greeting), greetingToJson, greetingFromJson);
  // Several further changes follow, in case an outdated handler were released by a later update
  // without regard to the call still using it.
  for (int i = 0; i < 3; ++i) {
    const std::string other = "other/" + std::to_string(i);
    serializer->registerTypeIfNotRegistered(other, "", farewellToJson, farewellFromJson);
    serializer->deregisterType(other);
  }
  EXPECT_FALSE(watch.expired());
  {
    std::lock_guard<std::mutex> lock(mutex);
    finish = true;
  }
  changed.notify_all();
  // The join guarantees that the call has returned, so the old closure must be gone by the next
  // check.
  caller.join();
  EXPECT_TRUE(watch.expired());
}

TEST(JsonSerializerImplOwnership, GetPtrSharesOwnership) {
  auto serializer = std::make_shared<JsonSerializerImpl>();
  EXPECT_EQ(serializer->getPtr().get(), static_cast<JsonSerializer*>(serializer.get()));
  // Not owned by any shared_ptr, so there is no ownership to share and getPtr has to throw instead
  // of returning a pointer to a stack object.
  JsonSerializerImpl unowned;
  EXPECT_THROW(unowned.getPtr(), std::bad_weak_ptr);
}

}  // namespace
}  // namespace connector::json
