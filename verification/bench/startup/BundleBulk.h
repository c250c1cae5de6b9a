#pragma once
// The bulk code and data of a bench_startup bundle (BundleBulk.cpp). Hidden like everything of a
// bundle library; each library has its own copy.
#include <cstdint>

namespace qzbench::bulk {

// What the library's static initializer computed; never 0 once the library is loaded. Thread-safe.
std::uint64_t checksum();

}  // namespace qzbench::bulk
