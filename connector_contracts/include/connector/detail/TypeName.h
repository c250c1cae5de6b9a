#pragma once
// readableTypeName: the human-readable (demangled) name of a type as the platform's run-time
// type information gives it, e.g.
// "connector::ServiceMessage<connector::json::OpaqueServiceProvider>". Falls back to the raw name
// where demangling is unavailable or fails. Thread-safe; throws only std::bad_alloc.
#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>

#if defined(__GNUG__) || defined(__clang__)
#include <cxxabi.h>
#endif

namespace connector::detail {

inline std::string readableTypeName(const std::type_info& type) {
#if defined(__GNUG__) || defined(__clang__)
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  if (status == 0 && demangled) {
    return std::string(demangled.get());
  }
#endif
  return std::string(type.name());
}

}  // namespace connector::detail
