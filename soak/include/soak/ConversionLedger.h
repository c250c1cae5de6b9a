#pragma once
// soak::ConversionLedger: counts, per message number, how often a soak bundle's handlers ran in
// each direction. The handlers record every call; the test compares the counts with the results
// its own calls saw, which shows a conversion done twice for one request or done without being
// reported. A count stops at 3 (more than once is all that matters), and a number costs one byte
// (ByteTable.h), so that an hour's soak fits in memory. One ledger per process (static
// functions); record() and count() are safe from any thread, clear() only while no other call
// runs. Numbers from ByteTable::kCapacity up throw std::out_of_range.
#include <cstdint>

#include "soak/Export.h"

namespace soak {

class QZ_SOAK_API ConversionLedger {
 public:
  enum class Direction { FromJson, ToJson };

  static void record(Direction direction, std::uint64_t number);
  static std::uint32_t count(Direction direction, std::uint64_t number);
  static void clear();
};

}  // namespace soak
