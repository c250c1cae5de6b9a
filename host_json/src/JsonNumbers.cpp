#include "connector/json/JsonNumbers.h"

#include <cstddef>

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

}  // namespace

IntegerOutOfRange::IntegerOutOfRange(std::string_view number)
    : std::range_error("the integer " + shown(number) +
                       " does not fit in 64 bits; it is refused rather than changed") {}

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

void checkIntegers(std::string_view text) {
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
    if (integer && token != "-" && !integerFits(token)) {
      throw IntegerOutOfRange(token);
    }
  }
}

}  // namespace connector::json
