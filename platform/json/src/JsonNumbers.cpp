#include "connector/json/JsonNumbers.h"

#include <cstddef>
#include <cstdint>

#include <Poco/NumericString.h>

namespace connector::json {

namespace {

constexpr std::string_view kUInt64Max = "18446744073709551615";
constexpr std::string_view kInt64MinMagnitude = "9223372036854775808";
// Digits shown of a number too long to be shown whole.
constexpr std::size_t kShownDigits = 40;

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Characters that may continue a number token once it has begun.
bool continuesNumber(char c) {
  return isDigit(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

std::string shown(std::string_view number) {
  if (number.size() <= kShownDigits) {
    return std::string(number);
  }
  return std::string(number.substr(0, kShownDigits)) + "... (" + std::to_string(number.size()) +
         " characters)";
}

// Why the parser would not read the number `token` (with a fraction or an exponent) as itself,
// or nullptr. The value is converted as the parser converts it.
const char* doubleProblem(std::string_view token) {
  double value = 0;
  if (!Poco::strToDouble(std::string(token), value, '.', ',')) {
    return nullptr;  // one the parser does not take (1e400 too): it refuses it itself
  }
  if (value != 0) {
    return nullptr;
  }
  const std::string_view mantissa = token.substr(0, token.find_first_of("eE"));
  if (mantissa.find_first_of("123456789") != std::string_view::npos) {
    return "is too small for a double and would be read as 0";
  }
  return nullptr;
}

}  // namespace

IntegerOutOfRange::IntegerOutOfRange(std::string_view number)
    : NumberOutOfRange("the integer " + shown(number) +
                       " does not fit in 64 bits; it is refused rather than changed") {}

IntegerOutOfRange::IntegerOutOfRange(std::string_view number, std::string_view why)
    : NumberOutOfRange("the integer " + shown(number) + " " + std::string(why) +
                       "; it is refused rather than changed") {}

bool integerFits(std::string_view token) noexcept {
  const bool negative = !token.empty() && token.front() == '-';
  std::string_view digits = negative ? token.substr(1) : token;
  while (digits.size() > 1 && digits.front() == '0') {
    digits.remove_prefix(1);
  }
  const std::string_view limit = negative ? kInt64MinMagnitude : kUInt64Max;
  // Same length: decimal digits compare as text.
  return digits.size() < limit.size() || (digits.size() == limit.size() && digits <= limit);
}

bool integerKeptExactly(std::string_view token) noexcept {
  if (token.empty() || token.front() != '-' || !integerFits(token)) {
    return true;
  }
  // Poco reads a negative integer through a double: beyond 2^53 only the magnitudes a double
  // holds exactly come back unchanged.
  std::uint64_t magnitude = 0;
  for (const char digit : token.substr(1)) {
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(digit - '0');
  }
  constexpr std::uint64_t kExactInDouble = std::uint64_t{1} << 53;
  return magnitude <= kExactInDouble ||
         static_cast<std::uint64_t>(static_cast<double>(magnitude)) == magnitude;
}

void checkNumbers(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (c == '"') {
      // Skip the string, escapes included; an unterminated one ends the text.
      for (++at; at < text.size() && text[at] != '"'; ++at) {
        if (text[at] == '\\') {
          ++at;
        }
      }
      ++at;
      continue;
    }
    if (!isDigit(c) && c != '-') {
      ++at;
      continue;
    }
    const std::size_t begin = at;
    bool integer = true;
    for (++at; at < text.size() && continuesNumber(text[at]); ++at) {
      integer = integer && isDigit(text[at]);
    }
    const std::string_view token = text.substr(begin, at - begin);
    if (token == "-") {
      continue;
    }
    if (integer) {
      if (!integerFits(token)) {
        throw IntegerOutOfRange(token);
      }
      if (!integerKeptExactly(token)) {
        throw IntegerOutOfRange(token, "would be read as another number by the JSON parser");
      }
    } else if (const char* problem = doubleProblem(token)) {
      throw NumberOutOfRange("the number " + shown(token) + " " + problem +
                             "; it is refused rather than changed");
    }
  }
}

}  // namespace connector::json
