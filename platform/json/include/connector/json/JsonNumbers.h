#pragma once
// connector::json::checkNumbers: refuses JSON text holding a number that the parser would read as
// another one without a word, so that a number is either kept or refused, never changed. The text
// is checked before it is parsed.
//
// An integer is a number without fraction or exponent; it fits when it lies in
// [-9223372036854775808, 18446744073709551615] (Int64 or UInt64): Poco's parser reads a larger
// one as another (18446744073709551616 as 0, -9223372036854775809 as -9223372036854775808). Poco
// also reads a negative integer through a double, so one below -2^53 that a double does not hold
// exactly (-9223372036854775807, say) is refused as well. A number with a fraction or an exponent
// is a double to the parser: one so small that it would be read as 0 although it is not (1e-400)
// is refused (one too large for a double, 1e400, the parser refuses itself); others are read to
// the nearest double, as JSON readers do. Numbers inside strings are left alone. The text need not
// be valid JSON: the check looks at number tokens only. Every function here is a plain function
// of its argument, safe from any thread.
#include <stdexcept>
#include <string>
#include <string_view>

#include <connector/detail/Visibility.h>

namespace connector::json {

// A number that the parser would not read as written.
class CONNECTOR_VISIBLE NumberOutOfRange : public std::range_error {
 public:
  using std::range_error::range_error;
};

// An integer that the parser would not read as written.
class CONNECTOR_VISIBLE IntegerOutOfRange : public NumberOutOfRange {
 public:
  // `number` as it stands in the text; a very long one is shown by its first digits and length.
  explicit IntegerOutOfRange(std::string_view number);
  // The same, with why the number cannot be kept.
  IntegerOutOfRange(std::string_view number, std::string_view why);
};

// Returns when every number of `text` would be read as written; throws NumberOutOfRange
// (IntegerOutOfRange for an integer) for the first that would not, and std::bad_alloc.
CONNECTOR_VISIBLE void checkNumbers(std::string_view text);

// True when `token` (an optional '-' and decimal digits) fits in Int64 or UInt64.
CONNECTOR_VISIBLE bool integerFits(std::string_view token) noexcept;

// True when the JSON parser reads `token` (as for integerFits, and fitting) as the same number.
CONNECTOR_VISIBLE bool integerKeptExactly(std::string_view token) noexcept;

}  // namespace connector::json
