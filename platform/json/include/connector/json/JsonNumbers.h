#pragma once
// connector::json::checkIntegers: refuses JSON text holding an integer that does not fit in 64
// bits. Poco's parser reads such a number as another one (18446744073709551616 as 0,
// -9223372036854775809 as -9223372036854775808) without a word, so the text is checked before it
// is parsed: a number is either kept exactly or refused, never changed.
//
// An integer is a number without fraction or exponent; it fits when it lies in
// [-9223372036854775808, 18446744073709551615] (Int64 or UInt64). Numbers with a fraction or an
// exponent are doubles to the parser and are left alone, as are numbers inside strings. Poco
// also reads a negative integer through a double, so one below -2^53 that a double does not hold
// exactly (-9223372036854775807, say) is refused as well. The text
// need not be valid JSON: the check looks at number tokens only. A plain function of its argument;
// safe from any thread. Throws IntegerOutOfRange for the first integer that does not fit.
#include <stdexcept>
#include <string>
#include <string_view>

#include <connector/detail/Visibility.h>

namespace connector::json {

class CONNECTOR_VISIBLE IntegerOutOfRange : public std::range_error {
 public:
  // `number` as it stands in the text; a very long one is shown by its first digits and length.
  explicit IntegerOutOfRange(std::string_view number);
  // The same, with why the number cannot be kept.
  IntegerOutOfRange(std::string_view number, std::string_view why);
};

CONNECTOR_VISIBLE void checkIntegers(std::string_view text);

// True when `token` (an optional '-' and decimal digits) fits in Int64 or UInt64.
CONNECTOR_VISIBLE bool integerFits(std::string_view token) noexcept;

// True when the JSON parser reads `token` (as for integerFits, and fitting) as the same number.
CONNECTOR_VISIBLE bool integerKeptExactly(std::string_view token) noexcept;

}  // namespace connector::json
