// The bulk of every bundle of bench_startup: about half a megabyte of code and read-only data and
// a static initializer that walks all of it, so that loading one of these libraries costs what a
// real generated bundle costs (relocations, page faults, constructors), not what an empty library
// costs. Compiled once and linked as it is into every bundle: everything here has internal
// linkage or hidden visibility, so each library keeps its own copy.
#include "BundleBulk.h"

#include <array>
#include <cstdint>
#include <utility>

namespace qzbench::bulk {

namespace {

// Distinct constants per instantiation keep the compiler from folding the functions together.
template <unsigned I>
std::uint64_t step(std::uint64_t x) {
  x ^= x >> (I % 29 + 3);
  x *= 0x9E3779B97F4A7C15ull + 2 * I;
  x ^= x << (I % 13 + 5);
  x += 0x632BE59BD9B4E019ull ^ (std::uint64_t{I} << 17);
  return x ^ (x >> 31);
}

using Step = std::uint64_t (*)(std::uint64_t);

constexpr unsigned kSteps = 2560;

template <unsigned... I>
constexpr std::array<Step, sizeof...(I)> stepsOf(std::integer_sequence<unsigned, I...>) {
  return {&step<I>...};
}

// Taking their addresses keeps every function in the library and gives each one a relocation
// for the dynamic loader to process.
const std::array<Step, kSteps> kStepTable = stepsOf(std::make_integer_sequence<unsigned, kSteps>{});

constexpr std::size_t kWords = 65536;  // 256 KiB

constexpr std::array<std::uint32_t, kWords> makeData() {
  std::array<std::uint32_t, kWords> data{};
  std::uint32_t x = 2463534242u;
  for (std::uint32_t& word : data) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    word = x;
  }
  return data;
}

constexpr std::array<std::uint32_t, kWords> kData = makeData();

// What a bundle's static initializers typically do: build tables from the library's own data.
// One word per cache line and every function once, so all of the bulk is paged in.
struct Startup {
  Startup() {
    std::uint64_t x = 0;
    for (std::size_t i = 0; i < kWords; i += 16) {
      x += kData[i];
    }
    for (Step s : kStepTable) {
      x = s(x);
    }
    checksum = x;
  }
  std::uint64_t checksum = 0;
};

const Startup startup;

}  // namespace

std::uint64_t checksum() {
  return startup.checksum;
}

}  // namespace qzbench::bulk
