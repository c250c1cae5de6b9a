#include "DisplayText.h"

#include <algorithm>

namespace connector::host {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the well-formed UTF-8 character at the start of `text`, or 0 when it does not start
// with one (a stray continuation byte, an overlong form, a surrogate, a cut-off sequence).
std::size_t utf8Length(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    low = lead == 0xe0 ? 0xa0 : 0x80;
    high = lead == 0xed ? 0x9f : 0xbf;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    low = lead == 0xf0 ? 0x90 : 0x80;
    high = lead == 0xf4 ? 0x8f : 0xbf;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) {
    return 0;
  }
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xbf) {
      return 0;
    }
  }
  // U+0080..U+009F are control characters as much as their ASCII cousins.
  if (lead == 0xc2 && byte(1) <= 0x9f) {
    return 0;
  }
  return length;
}

void escape(unsigned char byte, std::string& out) {
  switch (byte) {
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case 0x1b:
      out += "\\e";
      return;
    default:
      out += {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xf]};
  }
}

}  // namespace

std::string displayText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x20 && byte < 0x7f) {
      out += static_cast<char>(byte);
      ++at;
      continue;
    }
    if (const std::size_t length = byte >= 0x80 ? utf8Length(text.substr(at)) : 0) {
      out.append(text.substr(at, length));
      at += length;
      continue;
    }
    escape(byte, out);
    ++at;
  }
  return out;
}

std::string shortened(std::string_view text, std::size_t width) {
  // Character starts: every byte that is not a UTF-8 continuation byte.
  const auto starts = [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; };
  std::size_t characters = 0;
  for (const char c : text) {
    characters += starts(c) ? 1 : 0;
  }
  if (characters <= width) {
    return std::string(text);
  }
  const std::size_t keep = width < 3 ? 0 : width - 3;
  std::size_t end = 0;
  for (std::size_t seen = 0; end < text.size(); ++end) {
    if (starts(text[end]) && seen++ == keep) {
      break;
    }
  }
  return std::string(text.substr(0, end)) + std::string("...").substr(0, width - keep);
}

namespace {

constexpr std::size_t kPieceSize = std::size_t{64} << 10;

bool continues(char c) {
  return (static_cast<unsigned char>(c) & 0xc0) == 0x80;
}

}  // namespace

void DisplayTextBuffer::pass() {
  // A character is at most four bytes and only its first byte is no continuation byte: no
  // character spans a cut before such a byte, or after four continuation bytes in a row.
  std::size_t cut = held.size();
  for (std::size_t back = 1; back <= 4 && back <= held.size(); ++back) {
    if (!continues(held[held.size() - back])) {
      cut = held.size() - back;
      break;
    }
  }
  out << displayText(std::string_view(held).substr(0, cut));
  held.erase(0, cut);
}

void DisplayTextBuffer::finish() {
  out << displayText(held);
  held.clear();
}

DisplayTextBuffer::int_type DisplayTextBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) {
    return traits_type::not_eof(c);
  }
  held += traits_type::to_char_type(c);
  if (held.size() >= kPieceSize) {
    pass();
  }
  return c;
}

std::streamsize DisplayTextBuffer::xsputn(const char* text, std::streamsize count) {
  for (std::streamsize done = 0; done < count;) {
    const auto take = std::min<std::streamsize>(count - done, kPieceSize);
    held.append(text + done, static_cast<std::size_t>(take));
    done += take;
    if (held.size() >= kPieceSize) {
      pass();
    }
  }
  return count;
}

}  // namespace connector::host
