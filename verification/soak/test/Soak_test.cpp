// Deferred bundles installed, started, stopped and uninstalled over and over on a real framework
// with the component runtime and the JSON bundle, while several threads convert messages of the
// bundles' types through the JSON serializer service.
//
// Afterwards every request either produced exactly one message (and, converted back, exactly one
// document) or failed with a clear exception, and the bundles' handlers ran exactly as often as
// the callers saw results: no conversion lost, none done twice, none done but reported failed.
//
// Length: QZ_SOAK_SECONDS (default 4, the suite's run; 3600 for an hour's soak). The run ends by
// itself at that bound; between bundle operations it waits for the converters to make progress,
// so every start and stop meets conversions on every machine. Each request costs two bytes of
// record (its outcome and the ledger's counts, both soak::ByteTable), so memory grows by well
// under 1 MB a second and an hour fits in a few GB.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <Poco/JSON/Object.h>
#include <boost/log/core.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/log/sources/logger.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/make_shared.hpp>
#include <cppmicroservices/Bundle.h>
#include <gtest/gtest.h>

#include <connector/json/JsonSerializer.h>
#include <connector/reactive_streams/InMemoryPublisher.h>
#include <qz/testing/RunningFramework.h>

#include "soak/ByteTable.h"
#include "soak/ConversionLedger.h"
#include "soak/NumberedMessage.h"

namespace {

using connector::json::JsonSerializer;
using Clock = std::chrono::steady_clock;
using Direction = soak::ConversionLedger::Direction;

constexpr int kConverters = 4;
// Conversions each bundle operation waits for before the next one.
constexpr std::uint64_t kProgress = 20;
constexpr std::chrono::seconds kPatience{10};

std::chrono::seconds soakLength() {
  const char* text = std::getenv("QZ_SOAK_SECONDS");
  const long seconds = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
  return std::chrono::seconds(seconds > 0 ? seconds : 4);
}

struct SoakBundle {
  std::string path;
  std::vector<std::string> names;  // registered names of its two message types
  cppmicroservices::Bundle bundle;
  std::atomic<std::uint64_t> attempts{0};
  std::atomic<std::uint64_t> successes{0};
  int starts = 0;
  int stops = 0;
};

struct Target {
  SoakBundle* bundle;
  std::string name;
};

// What one request came to, a byte per request number in a soak::ByteTable.
constexpr std::uint8_t kSettled = 1;
constexpr std::uint8_t kDeserialized = 2;
constexpr std::uint8_t kSerialized = 4;

// One converter thread's record; read only after the thread is joined.
struct Tally {
  std::vector<std::string> unclear;  // failures that were no std::exception with a text
  std::uint64_t failures = 0;
  std::uint64_t lost = 0;   // futures still pending although the stream was in memory
  std::uint64_t wrong = 0;  // a message or document that does not match its request
};

JsonSerializer::JsonPtr document(std::uint64_t number, const std::string& text) {
  JsonSerializer::JsonPtr object(new Poco::JSON::Object);
  object->set("number", number);
  object->set("text", text);
  return object;
}

std::string envelopeText(const std::string& name, std::uint64_t number, const std::string& text) {
  JsonSerializer::JsonPtr envelope(new Poco::JSON::Object);
  envelope->set("type", name);
  envelope->set("value", document(number, text));
  std::ostringstream out;
  envelope->stringify(out);
  return out.str();
}

// Runs `call`; a failure must be a std::exception with a text.
bool attempt(Tally& tally, const std::function<void()>& call) {
  try {
    call();
    return true;
  } catch (const std::exception& e) {
    ++tally.failures;
    if (e.what() == nullptr || e.what()[0] == '\0') {
      tally.unclear.push_back("std::exception without a text");
    }
  } catch (...) {
    ++tally.failures;
    tally.unclear.push_back("not a std::exception");
  }
  return false;
}

void convert(JsonSerializer& json, const std::vector<Target>& targets, int first,
             const std::atomic<bool>& stop, std::atomic<std::uint64_t>& numbers,
             soak::ByteTable& outcomes, Tally& tally) {
  for (std::size_t i = static_cast<std::size_t>(first); !stop.load(); ++i) {
    const Target& target = targets[i % targets.size()];
    const std::uint64_t number = numbers.fetch_add(1);
    const std::string text = "message " + std::to_string(number);
    JsonSerializer::MessagePtr message;
    bool settled = true;
    const bool deserialized = attempt(tally, [&] {
      if (i % 2 == 0) {
        message = json.deserialize(target.name, document(number, text));
        return;
      }
      auto future = json.deserialize(connector::reactive_streams::InMemoryPublisher::fromText(
          envelopeText(target.name, number, text), 16));
      if (!future.isReady()) {
        settled = false;
        return;
      }
      message = future.get();
    });
    if (!settled) {
      ++tally.lost;  // left out of the ledger check: it may still run at any time
      continue;
    }
    bool serialized = false;
    if (deserialized) {
      const auto* numbered = dynamic_cast<const soak::NumberedMessage*>(message.get());
      if (numbered == nullptr || numbered->number != number || numbered->text != text) {
        ++tally.wrong;
      }
      serialized = attempt(tally, [&] {
        const JsonSerializer::JsonPtr back = json.serializeToJsonObject(message);
        if (back->getValue<std::uint64_t>("number") != number ||
            back->getValue<std::string>("text") != text) {
          ++tally.wrong;
        }
      });
      target.bundle->successes.fetch_add(1);
    }
    target.bundle->attempts.fetch_add(1);
    const std::uint8_t outcome =
        kSettled | (deserialized ? kDeserialized : 0) | (serialized ? kSerialized : 0);
    outcomes.update(number, [outcome](std::uint8_t) { return outcome; });
  }
}

class Soak : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loads that find their service gone log a warning each; a sink of our own keeps them out of
    // the test's output (without one, Boost.Log prints every record).
    quiet = boost::make_shared<QuietSink>(
        boost::make_shared<boost::log::sinks::text_ostream_backend>());
    boost::log::core::get()->add_sink(quiet);
    // The sink's formatter builds a lookup table at its first record, and Boost.Log does that
    // without a lock: let the first record pass here, before any converter thread logs.
    boost::log::sources::logger warmUp;
    BOOST_LOG(warmUp) << "soak: sink ready";
    host.emplace();
    host->start(QZ_SOAK_DECLARATIVE_SERVICES);
    host->start(QZ_SOAK_JSON_BUNDLE);
    soak::ConversionLedger::clear();
  }

  void TearDown() override {
    host.reset();
    boost::log::core::get()->remove_sink(quiet);
  }

  std::shared_ptr<JsonSerializer> serializer() { return host->service<JsonSerializer>(); }

  void toggle(SoakBundle& b) {
    if (b.bundle) {
      b.bundle.Stop();
      b.bundle.Uninstall();
      b.bundle = nullptr;
      ++b.stops;
    } else {
      b.bundle = host->start(b.path);
      ++b.starts;
    }
  }

  using QuietSink = boost::log::sinks::synchronous_sink<boost::log::sinks::text_ostream_backend>;
  boost::shared_ptr<QuietSink> quiet;  // a backend without streams: records go nowhere
  // Started in SetUp, once the quiet sink is in place, and stopped before it goes.
  std::optional<qz::testing::RunningFramework> host;
};

// Stops and joins the converters however the test body ends.
class Converters {
 public:
  Converters(JsonSerializer& json, const std::vector<Target>& targets, soak::ByteTable& outcomes,
             std::vector<Tally>& tallies) {
    for (int t = 0; t < kConverters; ++t) {
      threads.emplace_back(convert, std::ref(json), std::cref(targets), t, std::cref(stop),
                           std::ref(numbers), std::ref(outcomes), std::ref(tallies[t]));
    }
  }
  // One past the highest number handed out; read after join().
  std::uint64_t end() const { return numbers.load(); }
  ~Converters() { join(); }
  Converters(const Converters&) = delete;
  Converters& operator=(const Converters&) = delete;

  void join() {
    stop.store(true);
    for (auto& thread : threads) {
      if (thread.joinable()) {
        thread.join();
      }
    }
  }

 private:
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> numbers{1};
  std::vector<std::thread> threads;
};

TEST_F(Soak, DeferredBundlesComeAndGoWhileMessagesAreConverted) {
  const std::shared_ptr<JsonSerializer> json = serializer();
  ASSERT_NE(json, nullptr);

  SoakBundle bundles[2];
  bundles[0].path = QZ_SOAK_BUNDLE_ALPHA;
  bundles[0].names = {"connector/v1/alpha.ping", "soak/alpha/pong"};
  bundles[1].path = QZ_SOAK_BUNDLE_BETA;
  bundles[1].names = {"connector/v1/beta.ping", "soak/beta/pong"};
  std::vector<Target> targets;
  for (auto& b : bundles) {
    for (const auto& name : b.names) {
      targets.push_back(Target{&b, name});
    }
  }

  std::vector<Tally> tallies(kConverters);
  soak::ByteTable outcomes;
  std::uint64_t end = 0;
  const auto deadline = Clock::now() + soakLength();
  {
    Converters converters(*json, targets, outcomes, tallies);
    // Waits until the run's end or kPatience after the operation, whichever is later, so that a
    // broken load ends the run with a failure instead of a hang.
    auto waitForProgress = [&](const std::atomic<std::uint64_t>& counter, std::uint64_t from) {
      const auto giveUp = std::max(deadline, Clock::now() + kPatience);
      while (counter.load() < from + kProgress && Clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    };
    // alpha on, beta on, alpha off, beta off, ...: each state meets conversions of both bundles.
    // The first four steps run however short the run, so each bundle comes and goes once.
    for (int step = 0; step < 4 || Clock::now() < deadline; ++step) {
      SoakBundle& b = bundles[step % 2];
      const std::uint64_t attempts = b.attempts.load();
      const std::uint64_t successes = b.successes.load();
      toggle(b);
      waitForProgress(b.bundle ? b.successes : b.attempts, b.bundle ? successes : attempts);
    }
    converters.join();
    end = converters.end();
  }
  for (auto& b : bundles) {
    if (b.bundle) {
      toggle(b);
    }
  }

  std::uint64_t requests = 0, deserialized = 0, serialized = 0, failures = 0, lost = 0, wrong = 0;
  std::uint64_t twice = 0, unreported = 0;
  std::vector<std::string> unclear;
  for (const Tally& tally : tallies) {
    failures += tally.failures;
    lost += tally.lost;
    wrong += tally.wrong;
    unclear.insert(unclear.end(), tally.unclear.begin(), tally.unclear.end());
  }
  for (std::uint64_t number = 1; number < end; ++number) {
    const std::uint8_t outcome = outcomes.get(number);
    if ((outcome & kSettled) == 0) {
      continue;  // lost, counted above
    }
    const bool wasDeserialized = (outcome & kDeserialized) != 0;
    const bool wasSerialized = (outcome & kSerialized) != 0;
    ++requests;
    deserialized += wasDeserialized ? 1 : 0;
    serialized += wasSerialized ? 1 : 0;
    const std::uint32_t expected[] = {wasDeserialized ? 1u : 0u, wasSerialized ? 1u : 0u};
    const std::uint32_t seen[] = {soak::ConversionLedger::count(Direction::FromJson, number),
                                  soak::ConversionLedger::count(Direction::ToJson, number)};
    for (int d = 0; d < 2; ++d) {
      twice += seen[d] > 1 ? 1 : 0;
      unreported += seen[d] == 1 && expected[d] == 0 ? 1 : 0;
      wrong += seen[d] == 0 && expected[d] == 1 ? 1 : 0;
    }
  }
  std::cout << "soak: " << requests << " requests, " << deserialized << " deserialized, "
            << serialized << " serialized back, " << failures << " clear failures; bundle cycles";
  for (const auto& b : bundles) {
    std::cout << " " << b.starts << "/" << b.stops;
  }
  std::cout << "\n";

  EXPECT_EQ(lost, 0u) << "futures of in-memory streams left pending";
  EXPECT_EQ(wrong, 0u) << "results that do not match their request";
  EXPECT_EQ(twice, 0u) << "requests converted more than once";
  EXPECT_EQ(unreported, 0u) << "conversions done but reported failed";
  EXPECT_TRUE(unclear.empty()) << unclear.size() << " unclear failures, first: "
                               << (unclear.empty() ? "" : unclear.front());
  for (const auto& b : bundles) {
    EXPECT_GE(b.starts, 1);
    EXPECT_GT(b.successes.load(), 0u) << "no conversion reached " << b.path;
  }
}

}  // namespace
