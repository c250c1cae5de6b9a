/*
 * Keeps two process-wide sets of atomic sums, one for each conversion direction, and hands them
 * out as plain Totals. record() picks its set through of() and adds to the three counters one by
 * one; totals() copies a set and clear() zeroes both. Totals::add(number) builds the same sums
 * through the same mix(), which is what makes a caller's own tally comparable with the ledger.
 */
#include "soak/ConversionLedger.h"

#include <atomic>
#include <initializer_list>

namespace soak {

namespace {

// SplitMix64's finalizer: neighbouring numbers give unrelated values, so that a request counted
// twice and its neighbour missing do not cancel out.
std::uint64_t mix(std::uint64_t number) {
  // Unsigned arithmetic wraps by definition, and each step can be undone, so different numbers
  // never share a mixed value.
  number += 0x9E3779B97F4A7C15ull;
  number = (number ^ (number >> 30)) * 0xBF58476D1CE4E5B9ull;
  number = (number ^ (number >> 27)) * 0x94D049BB133111EBull;
  return number ^ (number >> 31);
}

struct AtomicTotals {
  std::atomic<std::uint64_t> calls{0};
  std::atomic<std::uint64_t> numbers{0};
  std::atomic<std::uint64_t> mixed{0};
};

AtomicTotals& of(ConversionLedger::Direction direction) {
  static AtomicTotals fromJson;
  static AtomicTotals toJson;
  return direction == ConversionLedger::Direction::FromJson ? fromJson : toJson;
}

}  // namespace

void ConversionLedger::Totals::add(std::uint64_t number) {
  calls += 1;
  numbers += number;
  // Catches what the other two sums miss: handling 2, 2, 2 in place of 1, 2, 3 also gives 3 calls
  // and a number sum of 6.
  mixed += mix(number);
}

void ConversionLedger::Totals::add(const Totals& other) {
  calls += other.calls;
  numbers += other.numbers;
  mixed += other.mixed;
}

void ConversionLedger::record(Direction direction, std::uint64_t number) {
  AtomicTotals& totals = of(direction);
  // Three separate additions: a reader running alongside may see the call counted before its
  // number is added.
  totals.calls.fetch_add(1, std::memory_order_relaxed);
  totals.numbers.fetch_add(number, std::memory_order_relaxed);
  totals.mixed.fetch_add(mix(number), std::memory_order_relaxed);
}

// Read after the converters are joined, which orders every record before it.
ConversionLedger::Totals ConversionLedger::totals(Direction direction) {
  const AtomicTotals& totals = of(direction);
  Totals out;
  out.calls = totals.calls.load(std::memory_order_relaxed);
  out.numbers = totals.numbers.load(std::memory_order_relaxed);
  out.mixed = totals.mixed.load(std::memory_order_relaxed);
  return out;
}

void ConversionLedger::clear() {
  for (const Direction direction : {Direction::FromJson, Direction::ToJson}) {
    AtomicTotals& totals = of(direction);
    totals.calls.store(0, std::memory_order_relaxed);
    totals.numbers.store(0, std::memory_order_relaxed);
    totals.mixed.store(0, std::memory_order_relaxed);
  }
}

}  // namespace soak
