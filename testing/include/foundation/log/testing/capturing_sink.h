#pragma once
// For tests: a synchronous Boost.Log sink on the real core that keeps what each record carries
// ("Severity", "Channel", "Indent", the message text and the pushing thread). Installed by the
// constructor, removed by the destructor, so that an object of this type scopes the capture
// to a test. records() and clear() are safe while other threads log.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/core/record_view.hpp>
#include <boost/log/expressions/message.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/smart_ptr/make_shared_object.hpp>
#include <boost/smart_ptr/shared_ptr.hpp>

namespace foundation::log::testing {

struct captured_record {
  std::optional<std::uint32_t> severity;
  std::optional<std::string> channel;
  std::optional<int> indent;
  std::string message;
  std::thread::id thread;
};

class capturing_backend
    : public boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
 public:
  void consume(const boost::log::record_view& rec) {
    captured_record r;
    if (auto v = boost::log::extract<std::uint32_t>("Severity", rec))
      r.severity = *v;
    if (auto v = boost::log::extract<std::string>("Channel", rec))
      r.channel = *v;
    if (auto v = boost::log::extract<int>("Indent", rec))
      r.indent = *v;
    if (auto v = rec[boost::log::expressions::smessage])
      r.message = *v;
    r.thread = std::this_thread::get_id();
    std::lock_guard<std::mutex> hold(mutex_);
    records_.push_back(std::move(r));
  }

  std::vector<captured_record> records() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return records_;
  }

  void clear() {
    std::lock_guard<std::mutex> hold(mutex_);
    records_.clear();
  }

 private:
  mutable std::mutex mutex_;  // guards records_
  std::vector<captured_record> records_;
};

class capturing_sink {
 public:
  using sink_type = boost::log::sinks::synchronous_sink<capturing_backend>;

  capturing_sink()
      : backend_(boost::make_shared<capturing_backend>()),
        sink_(boost::make_shared<sink_type>(backend_)) {
    boost::log::core::get()->add_sink(sink_);
  }
  ~capturing_sink() { boost::log::core::get()->remove_sink(sink_); }

  capturing_sink(const capturing_sink&) = delete;
  capturing_sink& operator=(const capturing_sink&) = delete;

  std::vector<captured_record> records() const { return backend_->records(); }
  void clear() { backend_->clear(); }
  const boost::shared_ptr<sink_type>& sink() const { return sink_; }

 private:
  boost::shared_ptr<capturing_backend> backend_;
  boost::shared_ptr<sink_type> sink_;
};

}  // namespace foundation::log::testing
