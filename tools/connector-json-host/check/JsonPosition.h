#pragma once
// Where JSON text first goes wrong, for a manifest the framework refused: the JSON parser says
// what it disliked but not where, and an author needs the line. A strict reading of RFC 8259
// (no comments, no trailing commas, one value and nothing after it); it builds nothing, keeps a
// stack of open containers only, and so reads any depth in constant stack. Plain functions; any
// thread; throw std::bad_alloc only.
#include <cstddef>
#include <optional>
#include <string>

namespace connector::host::check {

struct TextPosition {
  std::size_t line = 1;    // from 1
  std::size_t column = 1;  // from 1, in characters (UTF-8 sequences count once)
};

// The position of the first byte that does not continue valid JSON (the end of the text when it
// stops short); nullopt when the text is valid JSON.
std::optional<TextPosition> firstJsonError(const std::string& text);

}  // namespace connector::host::check
