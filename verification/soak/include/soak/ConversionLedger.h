#pragma once
// soak::ConversionLedger: what a soak bundle's handlers did, in each direction, summed over every
// call: how many calls, the sum of their message numbers and the sum of a mix of each number. The
// test sums the same over the results its own calls saw; equal sums show no conversion lost, none
// done twice and none done but reported failed (one request done twice and another not at all
// changes the mixed sum). Constant memory, whatever the number of requests, so that a soak of
// hours fits in a fixed budget. One ledger per process (static functions); record() and totals()
// are safe from any thread, clear() only while no other call runs.
#include <cstdint>

#include "soak/Export.h"

namespace soak {

class QZ_SOAK_API ConversionLedger {
 public:
  enum class Direction { FromJson, ToJson };

  // Sums of a set of message numbers, as the ledger keeps them; arithmetic wraps.
  struct Totals {
    std::uint64_t calls = 0;
    std::uint64_t numbers = 0;
    std::uint64_t mixed = 0;

    void add(std::uint64_t number);
    void add(const Totals& other);
    bool operator==(const Totals& other) const {
      return calls == other.calls && numbers == other.numbers && mixed == other.mixed;
    }
    bool operator!=(const Totals& other) const { return !(*this == other); }
  };

  static void record(Direction direction, std::uint64_t number);
  static Totals totals(Direction direction);
  static void clear();
};

}  // namespace soak
