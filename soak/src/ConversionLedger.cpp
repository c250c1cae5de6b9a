#include "soak/ConversionLedger.h"

#include <mutex>
#include <unordered_map>

namespace soak {

namespace {

struct Counts {
  std::uint32_t fromJson = 0;
  std::uint32_t toJson = 0;
};

std::mutex mutex;
std::unordered_map<std::uint64_t, Counts> counts;

std::uint32_t& slot(Counts& c, ConversionLedger::Direction direction) {
  return direction == ConversionLedger::Direction::FromJson ? c.fromJson : c.toJson;
}

}  // namespace

void ConversionLedger::record(Direction direction, std::uint64_t number) {
  std::lock_guard<std::mutex> hold(mutex);
  ++slot(counts[number], direction);
}

std::uint32_t ConversionLedger::count(Direction direction, std::uint64_t number) {
  std::lock_guard<std::mutex> hold(mutex);
  auto it = counts.find(number);
  return it == counts.end() ? 0 : slot(it->second, direction);
}

void ConversionLedger::clear() {
  std::lock_guard<std::mutex> hold(mutex);
  counts.clear();
}

}  // namespace soak
