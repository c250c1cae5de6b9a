// Deferred bundles installed, started, restarted, stopped and uninstalled over and over on a real
// framework with the component runtime and the JSON bundle, while several threads convert
// messages of the bundles' types through the JSON serializer service.
//
// While a bundle is active, every one of its message types must keep converting: after each
// bundle operation the run waits for each active bundle's each type to succeed again, and a type
// that does not within kPatience ends the run with a failure naming it and its last success.
// Afterwards every request either produced exactly one message (and, converted back, exactly one
// document) or failed with a clear exception, and the bundles' handlers ran exactly as often, for
// the same requests, as the callers saw results (soak::ConversionLedger).
//
// Length: QZ_SOAK_SECONDS (default 4, the suite's run; 3600 for an hour's soak). Restarting a
// bundle (stop, uninstall, install, start) is the operation run most: three restarts for each
// stop and start. What is kept per
// request is nothing: sums and per-type counters only, so memory does not grow with the run.
#include <sys/resource.h>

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

#include "soak/ConversionLedger.h"
#include "soak/NumberedMessage.h"

namespace soak {

// For the test's messages; beside the type, where argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& out, const ConversionLedger::Totals& totals) {
  return out << totals.calls << " calls, number sum " << totals.numbers << ", mixed sum "
             << totals.mixed;
}

namespace {

using connector::json::JsonSerializer;
using Clock = std::chrono::steady_clock;
using Direction = ConversionLedger::Direction;

constexpr int kConverters = 4;
// Conversions of each type that each bundle operation waits for before the next one.
constexpr std::uint64_t kProgress = 20;
// How long a type of an active bundle may go without a success: far beyond a library's loading
// and activation under the sanitizers, far below a run's length.
constexpr std::chrono::seconds kPatience{15};

std::chrono::seconds soakLength() {
  const char* text = std::getenv("QZ_SOAK_SECONDS");
  const long seconds = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
  return std::chrono::seconds(seconds > 0 ? seconds : 4);
}

struct SoakBundle {
  std::string path;
  std::vector<std::string> names;  // registered names of its two message types
  cppmicroservices::Bundle bundle;
  int starts = 0;
  int restarts = 0;
  int stops = 0;
  int operations = 0;
};

// One message type's progress, updated by the converters and watched by the test's thread.
struct Target {
  SoakBundle* bundle = nullptr;
  std::string name;
  std::atomic<std::uint64_t> attempts{0};
  std::atomic<std::uint64_t> successes{0};
  std::atomic<std::uint64_t> lastNumber{0};       // request number of the last success
  std::atomic<std::int64_t> lastMilliseconds{0};  // and when, since the run began
};

// One converter thread's record; read only after the thread is joined.
struct Tally {
  std::vector<std::string> unclear;  // failures that were no std::exception with a text
  std::uint64_t failures = 0;
  std::uint64_t lost = 0;                // futures still pending although the stream was in memory
  std::uint64_t wrong = 0;               // a message or document that does not match its request
  std::string lastError;                 // of the last failure
  std::vector<std::string> lastFailure;  // per target: the last deserialization's failure
  // What the handlers must have seen: the requests this thread saw converted.
  soak::ConversionLedger::Totals deserialized;
  soak::ConversionLedger::Totals serialized;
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
    } else {
      tally.lastError = e.what();
    }
  } catch (...) {
    ++tally.failures;
    tally.unclear.push_back("not a std::exception");
  }
  return false;
}

void convert(JsonSerializer& json, std::vector<Target>& targets, int first,
             const std::atomic<bool>& stop, std::atomic<std::uint64_t>& numbers,
             Clock::time_point began, Tally& tally) {
  for (std::size_t i = static_cast<std::size_t>(first); !stop.load(); ++i) {
    Target& target = targets[i % targets.size()];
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
    target.attempts.fetch_add(1);
    if (!settled) {
      ++tally.lost;  // its handler may still run at any time: the sums are not compared then
      continue;
    }
    if (!deserialized) {
      tally.lastFailure[i % targets.size()] = tally.lastError;
      continue;
    }
    tally.deserialized.add(number);
    const auto* numbered = dynamic_cast<const soak::NumberedMessage*>(message.get());
    if (numbered == nullptr || numbered->number != number || numbered->text != text) {
      ++tally.wrong;
    }
    if (attempt(tally, [&] {
          const JsonSerializer::JsonPtr back = json.serializeToJsonObject(message);
          if (back->getValue<std::uint64_t>("number") != number ||
              back->getValue<std::string>("text") != text) {
            ++tally.wrong;
          }
        })) {
      tally.serialized.add(number);
    }
    target.lastNumber.store(number);
    target.lastMilliseconds.store(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count());
    target.successes.fetch_add(1);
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

  // Stops and uninstalls the bundle.
  void remove(SoakBundle& b) {
    b.bundle.Stop();
    b.bundle.Uninstall();
    b.bundle = nullptr;
  }

  // The bundle's next operation: started when stopped; otherwise restarted three times in a row,
  // then stopped.
  void operate(SoakBundle& b) {
    ++b.operations;
    if (!b.bundle) {
      b.bundle = host->start(b.path);
      ++b.starts;
    } else if (b.operations % 5 == 0) {
      remove(b);
      ++b.stops;
    } else {
      remove(b);
      b.bundle = host->start(b.path);
      ++b.restarts;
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
  Converters(JsonSerializer& json, std::vector<Target>& targets, Clock::time_point began,
             std::vector<Tally>& tallies) {
    for (int t = 0; t < kConverters; ++t) {
      threads.emplace_back(convert, std::ref(json), std::ref(targets), t, std::cref(stop),
                           std::ref(numbers), began, std::ref(tallies[t]));
    }
  }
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

// The run's peak resident memory in MiB.
long peakMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

// Waits, after an operation, until each type of `watched` has gained kProgress more successes
// (attempts, for a stopped bundle's types) or kPatience has passed; returns what was seen of the
// types that did not get there, empty when all did.
std::string waitForProgress(const std::vector<Target*>& watched, Clock::time_point began) {
  const auto counter = [](Target& t) -> std::atomic<std::uint64_t>& {
    return t.bundle->bundle ? t.successes : t.attempts;
  };
  std::vector<std::uint64_t> from;
  for (Target* t : watched) {
    from.push_back(counter(*t).load());
  }
  const auto giveUp = Clock::now() + kPatience;
  for (;;) {
    bool all = true;
    for (std::size_t k = 0; k < watched.size(); ++k) {
      all = all && counter(*watched[k]).load() >= from[k] + kProgress;
    }
    if (all) {
      return {};
    }
    if (Clock::now() >= giveUp) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::ostringstream stalled;
  for (std::size_t k = 0; k < watched.size(); ++k) {
    Target& t = *watched[k];
    if (counter(t).load() >= from[k] + kProgress) {
      continue;
    }
    const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
    stalled << t.name << (t.bundle->bundle ? " stalled while its bundle is active" : " stalled")
            << ": " << counter(t).load() - from[k] << " of " << kProgress << " conversions in "
            << kPatience.count() << " s, at " << at.count() / 1000.0 << " s into the run, after "
            << t.bundle->starts << " starts, " << t.bundle->restarts << " restarts and "
            << t.bundle->stops << " stops of " << t.bundle->path << "; last success: ";
    if (t.successes.load() == 0) {
      stalled << "none";
    } else {
      stalled << "request " << t.lastNumber.load() << " at " << t.lastMilliseconds.load() / 1000.0
              << " s";
    }
    stalled << "; " << t.attempts.load() << " attempts, " << t.successes.load()
            << " successes in all\n";
  }
  return stalled.str();
}

TEST_F(Soak, EveryTypeOfAnActiveBundleKeepsConvertingAcrossRestarts) {
  const std::shared_ptr<JsonSerializer> json = serializer();
  ASSERT_NE(json, nullptr);

  SoakBundle bundles[2];
  bundles[0].path = QZ_SOAK_BUNDLE_ALPHA;
  bundles[0].names = {"connector/v1/alpha.ping", "soak/alpha/pong"};
  bundles[1].path = QZ_SOAK_BUNDLE_BETA;
  bundles[1].names = {"connector/v1/beta.ping", "soak/beta/pong"};
  std::vector<Target> targets(4);
  {
    std::size_t k = 0;
    for (auto& b : bundles) {
      for (const auto& name : b.names) {
        targets[k].bundle = &b;
        targets[k].name = name;
        ++k;
      }
    }
  }
  std::vector<Target*> all;
  for (Target& t : targets) {
    all.push_back(&t);
  }

  std::vector<Tally> tallies(kConverters);
  for (Tally& tally : tallies) {
    tally.lastFailure.resize(targets.size());
  }
  std::string stalled;
  const auto began = Clock::now();
  const auto deadline = began + soakLength();
  {
    Converters converters(*json, targets, began, tallies);
    // alpha, beta, alpha, beta, ...; each operation is followed by progress of every type, so
    // each state meets conversions of both bundles. Ten operations run however short the run,
    // so that each bundle is started, restarted and stopped.
    for (int step = 0; step < 10 || Clock::now() < deadline; ++step) {
      operate(bundles[step % 2]);
      stalled = waitForProgress(all, began);
      if (!stalled.empty()) {
        break;
      }
    }
    converters.join();
  }
  for (auto& b : bundles) {
    if (b.bundle) {
      remove(b);
    }
  }

  std::uint64_t failures = 0, lost = 0, wrong = 0;
  soak::ConversionLedger::Totals deserialized, serialized;
  std::vector<std::string> unclear;
  for (const Tally& tally : tallies) {
    failures += tally.failures;
    lost += tally.lost;
    wrong += tally.wrong;
    deserialized.add(tally.deserialized);
    serialized.add(tally.serialized);
    unclear.insert(unclear.end(), tally.unclear.begin(), tally.unclear.end());
  }
  const auto seconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count() / 1000.0;
  std::cout << "soak: " << seconds << " s, " << deserialized.calls << " deserialized, "
            << serialized.calls << " serialized back, " << failures
            << " clear failures; bundle starts/restarts/stops";
  for (const auto& b : bundles) {
    std::cout << " " << b.starts << "/" << b.restarts << "/" << b.stops;
  }
  std::cout << "; successes per type";
  for (const Target& t : targets) {
    std::cout << " " << t.name << "=" << t.successes.load();
  }
  std::cout << "; peak RSS " << peakMiB() << " MiB\n";

  std::string lastFailures;
  for (std::size_t k = 0; k < targets.size(); ++k) {
    for (const Tally& tally : tallies) {
      if (!tally.lastFailure[k].empty()) {
        lastFailures += "\n  " + targets[k].name + ": " + tally.lastFailure[k];
        break;
      }
    }
  }
  EXPECT_EQ(stalled, "") << "a message type stopped converting; a last failure of each type:"
                         << lastFailures;
  EXPECT_EQ(lost, 0u) << "futures of in-memory streams left pending";
  EXPECT_EQ(wrong, 0u) << "results that do not match their request";
  EXPECT_TRUE(unclear.empty()) << unclear.size() << " unclear failures, first: "
                               << (unclear.empty() ? "" : unclear.front());
  if (lost == 0) {
    // Unequal sums: a conversion done twice, lost, or done but reported failed.
    EXPECT_EQ(soak::ConversionLedger::totals(Direction::FromJson), deserialized)
        << "the handlers' deserializations differ from the callers' results";
    EXPECT_EQ(soak::ConversionLedger::totals(Direction::ToJson), serialized)
        << "the handlers' serializations differ from the callers' results";
  }
  // A stall ends the run early, maybe before either bundle got this far.
  for (const auto& b : bundles) {
    if (stalled.empty()) {
      EXPECT_GE(b.restarts, 1) << b.path;
      EXPECT_GE(b.stops, 1) << b.path;
    }
  }
}

}  // namespace
}  // namespace soak
