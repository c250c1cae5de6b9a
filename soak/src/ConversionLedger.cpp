#include "soak/ConversionLedger.h"

#include "soak/ByteTable.h"

namespace soak {

namespace {

// Two bits a direction, each a count that stops at 3: more than once is all the test asks.
constexpr unsigned kFromJsonShift = 0;
constexpr unsigned kToJsonShift = 2;

unsigned shiftOf(ConversionLedger::Direction direction) {
  return direction == ConversionLedger::Direction::FromJson ? kFromJsonShift : kToJsonShift;
}

ByteTable& counts() {
  static ByteTable table;
  return table;
}

}  // namespace

void ConversionLedger::record(Direction direction, std::uint64_t number) {
  const unsigned shift = shiftOf(direction);
  counts().update(number, [shift](std::uint8_t byte) {
    const unsigned count = (byte >> shift) & 3u;
    return static_cast<std::uint8_t>(count == 3 ? byte : byte + (1u << shift));
  });
}

std::uint32_t ConversionLedger::count(Direction direction, std::uint64_t number) {
  return (counts().get(number) >> shiftOf(direction)) & 3u;
}

void ConversionLedger::clear() {
  counts().clear();
}

}  // namespace soak
