/*
 * Formats each record as one line of text and writes it through a synchronous Boost.Log sink.
 * add_console_sink() builds a stream backend, wraps it in the frontend and sets format_record() as
 * formatter before adding the sink to the core, so no record arrives while the formatter is unset.
 * format_record() asks write_time() for the time and then adds the record's own values, leaving
 * out those it does not carry.
 */
#include "foundation/log/console_sink.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <string>

#include <boost/core/null_deleter.hpp>
#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/core/record_view.hpp>
#include <boost/log/expressions/message.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/log/utility/formatting_ostream.hpp>
#include <boost/smart_ptr/make_shared_object.hpp>

#include "foundation/log/severity_mask.h"

namespace foundation::log {

namespace {

using backend_type = boost::log::sinks::text_ostream_backend;
using sink_type = boost::log::sinks::synchronous_sink<backend_type>;

void write_time(boost::log::formatting_ostream& out) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The part of the second that time_t drops: 42 microseconds over gives 42, printed below as
  // ".000042".
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          now - std::chrono::system_clock::from_time_t(seconds))
                          .count();
  std::tm parts{};
  // Fills the caller's struct, unlike gmtime(), whose shared static result another thread could
  // overwrite.
  gmtime_r(&seconds, &parts);
  char text[40];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  // Continues at strftime's terminator: 19 characters for a four-digit year plus 7 here, well
  // inside the 40.
  std::snprintf(text + length, sizeof text - length, ".%06ld", static_cast<long>(micros));
  out << text;
}

void format_record(const boost::log::record_view& rec, boost::log::formatting_ostream& out) {
  write_time(out);
  out << " [";
  // Extraction needs this exact value type; a missing or differently typed attribute yields an
  // empty result and nothing between the brackets.
  if (const auto sev = boost::log::extract<std::uint32_t>("Severity", rec)) {
    const std::string_view name = severity_name(*sev);
    if (name.empty()) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(*sev));
      out << hex;
    } else {
      out << name;
    }
  }
  out << "] <";
  if (const auto channel = boost::log::extract<std::string>("Channel", rec))
    out << *channel;
  out << "> ";
  if (const auto indent = boost::log::extract<int>("Indent", rec)) {
    for (int i = 0; i < *indent; ++i)
      out << "  ";
  }
  if (const auto message = rec[boost::log::expressions::smessage])
    out << *message;
}

}  // namespace

boost::shared_ptr<boost::log::sinks::sink> add_console_sink() {
  // std::cerr is not ours to delete, hence the deleter that does nothing.
  return add_console_sink(boost::shared_ptr<std::ostream>(&std::cerr, boost::null_deleter()));
}

boost::shared_ptr<boost::log::sinks::sink> add_console_sink(
    boost::shared_ptr<std::ostream> stream) {
  auto backend = boost::make_shared<backend_type>();
  backend->add_stream(std::move(stream));
  backend->auto_flush(true);
  auto sink = boost::make_shared<sink_type>(backend);
  sink->set_formatter(&format_record);
  boost::log::core::get()->add_sink(sink);
  return sink;
}

}  // namespace foundation::log
