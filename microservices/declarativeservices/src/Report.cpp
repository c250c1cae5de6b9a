/*
 * Builds the whole line before taking the lock, so the lock covers only the write to std::cerr,
 * and swallows any exception, such as a failed allocation, to keep the noexcept promise.
 */
#include "Report.h"

#include <iostream>
#include <mutex>

namespace cppmicroservices::scrimpl {

void Report(const std::string& bundle, const std::string& component,
            const std::string& message) noexcept {
  static std::mutex mutex;  // keeps concurrent reports on separate lines
  try {
    std::string line = "DeclarativeServices: bundle " + bundle;
    if (!component.empty()) {
      line += ", component " + component;
    }
    line += ": " + message + "\n";
    std::lock_guard<std::mutex> hold(mutex);
    std::cerr << line << std::flush;
  } catch (...) {
  }
}

}  // namespace cppmicroservices::scrimpl
