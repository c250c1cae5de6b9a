#pragma once

// Where the runtime reports faults of bundles and components that it cannot throw to anyone:
// one line per fault on std::cerr, naming the bundle and the component.
// Safe from any thread: lines are written whole, under a lock of their own. Never throws.

#include <string>

namespace cppmicroservices::scrimpl {

void Report(const std::string& bundle, const std::string& component,
            const std::string& message) noexcept;

}  // namespace cppmicroservices::scrimpl
