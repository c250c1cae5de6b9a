/*
 * Turns QZ_LOG_MASK text into a bit mask and keeps the process-wide mask together with the list of
 * live loggers. The first use of the_registry() reads the environment; from then on the mask
 * functions and logger registration share that one object under its mutex. A logger is listed from
 * its construction to its destruction, and set_process_mask() pushes a new mask to the loggers
 * listed at that moment.
 */
#include "foundation/log/severity_mask.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/log/basic_diagnostic_logger.h"
#include "logger_registry.h"

namespace foundation::log {

namespace {

struct named_severity {
  std::string_view name;
  std::uint32_t bit;
};

// Serves both directions: parse_item() searches by name, with case mattering, and severity_name()
// by bit.
constexpr named_severity kNames[] = {
    {"debug", severity::debug},           {"trace_enter", severity::trace_enter},
    {"trace_exit", severity::trace_exit}, {"warning", severity::warning},
    {"error", severity::error},
};

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && blank(text.back()))
    text.remove_suffix(1);
  return text;
}

// Writes bits only when it returns true.
bool parse_item(std::string_view item, std::uint32_t& bits) {
  for (const named_severity& n : kNames) {
    if (item == n.name) {
      bits = n.bit;
      return true;
    }
  }
  if (item.size() > 2 && item[0] == '0' && (item[1] == 'x' || item[1] == 'X')) {
    // from_chars() does not accept a 0x prefix in base 16, so it is skipped here.
    const char* first = item.data() + 2;
    const char* last = item.data() + item.size();
    std::uint32_t value = 0;
    const auto result = std::from_chars(first, last, value, 16);
    // Both checks are needed: "0x1ffffffff" fails as out of range for 32 bits, while "0x8z" parses
    // 8 but stops before the end.
    if (result.ec == std::errc() && result.ptr == last) {
      bits = value;
      return true;
    }
  }
  return false;
}

// Leaked on purpose: loggers with static storage in other libraries unregister during exit,
// possibly after this library's own statics would have been destroyed.
struct registry {
  std::mutex mutex;  // guards loggers and mask
  std::vector<basic_diagnostic_logger<char>*> loggers;
  std::uint32_t mask;
};

std::uint32_t mask_from_environment() {
  const char* text = std::getenv("QZ_LOG_MASK");
  if (text == nullptr)
    return default_severity_mask;
  return parse_mask(text, std::cerr);
}

registry& the_registry() {
  // Initialization of a local static runs once even with competing threads, so the environment is
  // read a single time.
  static registry* const r = new registry{{}, {}, mask_from_environment()};
  return *r;
}

}  // namespace

std::string_view severity_name(std::uint32_t severity) noexcept {
  for (const named_severity& n : kNames) {
    if (n.bit == severity)
      return n.name;
  }
  return {};
}

std::uint32_t parse_mask(std::string_view text, std::ostream& warnings) {
  std::uint32_t mask = 0;
  bool any_valid = false;
  // Views into text, which only has to stay valid during the call.
  std::vector<std::string_view> reported;
  while (true) {
    const std::size_t comma = text.find(',');
    // Without a comma, find() gives npos and substr() takes all the rest, so the last item needs
    // no special case.
    const std::string_view item = trim(text.substr(0, comma));
    if (!item.empty()) {
      std::uint32_t bits = 0;
      if (parse_item(item, bits)) {
        mask |= bits;
        any_valid = true;
      } else if (std::find(reported.begin(), reported.end(), item) == reported.end()) {
        reported.push_back(item);
        warnings << "QZ_LOG_MASK: ignoring unknown severity '" << item << "'\n";
      }
    }
    if (comma == std::string_view::npos)
      break;
    text.remove_prefix(comma + 1);
  }
  // The flag tells "0x0", a valid mask of 0, from text without a valid item, which also leaves
  // mask at 0.
  return any_valid ? mask : default_severity_mask;
}

std::uint32_t process_mask() {
  registry& r = the_registry();
  std::lock_guard<std::mutex> hold(r.mutex);
  return r.mask;
}

void set_process_mask(std::uint32_t mask) {
  registry& r = the_registry();
  std::lock_guard<std::mutex> hold(r.mutex);
  r.mask = mask;
  // Also overwrites masks set on single loggers. The held mutex makes a logger being destroyed
  // wait in unregister_logger() until the walk is over.
  for (basic_diagnostic_logger<char>* logger : r.loggers)
    logger->set_mask(mask);
}

namespace detail {

std::uint32_t register_logger(basic_diagnostic_logger<char>* logger) {
  registry& r = the_registry();
  std::lock_guard<std::mutex> hold(r.mutex);
  r.loggers.push_back(logger);
  return r.mask;
}

void unregister_logger(basic_diagnostic_logger<char>* logger) noexcept {
  registry& r = the_registry();
  std::lock_guard<std::mutex> hold(r.mutex);
  const auto it = std::find(r.loggers.begin(), r.loggers.end(), logger);
  if (it != r.loggers.end())
    r.loggers.erase(it);
}

}  // namespace detail

}  // namespace foundation::log
