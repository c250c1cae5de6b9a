#pragma once
// soak::ConversionLedger: counts, per message number, how often a soak bundle's handlers ran in
// each direction. The handlers record every call; the test compares the counts with the results
// its own calls saw, which shows a conversion done twice for one request or done without being
// reported. One ledger per process (static functions); safe from any thread.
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
