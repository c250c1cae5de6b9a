#pragma once
// For tests: a synchronous Boost.Log sink on the real core that keeps what each record carries
// ("Severity", "Channel", "Indent", the message text and the pushing thread), optionally of one
// channel only. Installed by the constructor, removed by the destructor, so that an object of
// this type scopes the capture to a test. Not copyable.
//
// Every member is safe while other threads log; nothing throws but consume() after failWhen().
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/core/record_view.hpp>
#include <boost/log/expressions/message.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/smart_ptr/make_shared_object.hpp>
#include <boost/smart_ptr/shared_ptr.hpp>

namespace qz::testing {

// What one record carried; an attribute the record lacked is empty.
struct CapturedRecord {
  std::optional<std::uint32_t> severity;
  std::optional<std::string> channel;
  std::optional<int> indent;
  std::string message;
  std::thread::id thread;
};

// Whether a captured record is the one looked for.
using RecordPredicate = std::function<bool(const CapturedRecord&)>;

// The backend behind CapturingSink; use it through the sink.
class CapturingBackend
    : public boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
 public:
  // Keeps the records of `channel` only, or of every channel without one.
  explicit CapturingBackend(std::optional<std::string> channel) : only(std::move(channel)) {}

  // Keeps `rec`, or throws std::runtime_error("sink failure") for a record that failWhen()'s
  // predicate matches, as a broken sink would.
  void consume(const boost::log::record_view& rec) {
    CapturedRecord r;
    if (auto v = boost::log::extract<std::string>("Channel", rec)) {
      r.channel = *v;
    }
    if (only && r.channel != only) {
      return;
    }
    if (auto v = boost::log::extract<std::uint32_t>("Severity", rec)) {
      r.severity = *v;
    }
    if (auto v = boost::log::extract<int>("Indent", rec)) {
      r.indent = *v;
    }
    if (auto v = rec[boost::log::expressions::smessage]) {
      r.message = *v;
    }
    r.thread = std::this_thread::get_id();
    {
      std::lock_guard<std::mutex> hold(mutex);
      if (failing && failing(r)) {
        throw std::runtime_error("sink failure");
      }
      captured.push_back(std::move(r));
    }
    changed.notify_all();
  }

  // The records kept so far, in the order they came.
  std::vector<CapturedRecord> records() const {
    std::lock_guard<std::mutex> hold(mutex);
    return captured;
  }

  // Forgets the records kept so far.
  void clear() {
    std::lock_guard<std::mutex> hold(mutex);
    captured.clear();
  }

  // Blocks until a matching record was kept, without a time limit: a record that never comes is
  // a hang that ctest's timeout reports.
  void waitFor(const RecordPredicate& match) const {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] {
      for (const CapturedRecord& record : captured) {
        if (match(record)) {
          return true;
        }
      }
      return false;
    });
  }

  // From now on, consume() refuses the records that `match` accepts.
  void failWhen(RecordPredicate match) {
    std::lock_guard<std::mutex> hold(mutex);
    failing = std::move(match);
  }

 private:
  const std::optional<std::string> only;
  mutable std::mutex mutex;  // guards captured and failing
  mutable std::condition_variable changed;
  std::vector<CapturedRecord> captured;
  RecordPredicate failing;
};

class CapturingSink {
 public:
  using sink_type = boost::log::sinks::synchronous_sink<CapturingBackend>;

  // Keeps the records of `channel` only, or of every channel without one.
  explicit CapturingSink(std::optional<std::string> channel = std::nullopt)
      : backend(boost::make_shared<CapturingBackend>(std::move(channel))),
        frontend(boost::make_shared<sink_type>(backend)) {
    boost::log::core::get()->add_sink(frontend);
  }
  // Removes the sink from the core.
  ~CapturingSink() { boost::log::core::get()->remove_sink(frontend); }

  CapturingSink(const CapturingSink&) = delete;
  CapturingSink& operator=(const CapturingSink&) = delete;

  // As CapturingBackend's members of the same names.
  std::vector<CapturedRecord> records() const { return backend->records(); }
  void clear() { backend->clear(); }
  void waitFor(const RecordPredicate& match) const { backend->waitFor(match); }
  void failWhen(RecordPredicate match) { backend->failWhen(std::move(match)); }
  // The sink as installed on the core (to set a filter on it, say).
  const boost::shared_ptr<sink_type>& sink() const { return frontend; }

 private:
  boost::shared_ptr<CapturingBackend> backend;
  boost::shared_ptr<sink_type> frontend;
};

}  // namespace qz::testing
