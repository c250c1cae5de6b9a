// The input of connector-json-host's `convert`, whatever a user pipes into it: JSON Lines, one
// array, byte-order marks, broken frames, over-long messages, numbers past 64 bits.
//
// The first bytes set the message size limit (small, so that the limit is met often), the rest
// is the input. Reading must end, never throw, and yield items in order: "line N" with N rising,
// or "element N" counting up from 1, and at most one "the input" as the very last item. Each item
// holds an object or a reason, never both or neither. No more items than lines or elements, and
// what is shown of each reason, escaped, holds no control character and only whole UTF-8
// characters.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "DisplayText.h"
#include "MessageReader.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "fuzz_message_reader: %s %s\n", what, detail.c_str());
  std::abort();
}

// The number after `prefix` in `label`, or 0 when the label is not of that form.
std::size_t numberIn(const std::string& label, const std::string& prefix) {
  if (label.rfind(prefix, 0) != 0 || label.size() == prefix.size()) {
    return 0;
  }
  std::size_t number = 0;
  for (std::size_t i = prefix.size(); i < label.size(); ++i) {
    if (label[i] < '0' || label[i] > '9') {
      return 0;
    }
    number = number * 10 + static_cast<std::size_t>(label[i] - '0');
  }
  return number;
}

void checkShown(const std::string& text) {
  const std::string shown = connector::host::displayText(text);
  for (std::size_t at = 0; at < shown.size();) {
    const auto byte = static_cast<unsigned char>(shown[at]);
    if (byte < 0x20 || byte == 0x7f) {
      fail("a control character is shown raw in", shown);
    }
    std::size_t length = 1;
    if (byte >= 0x80) {
      length = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc2 ? 2 : 0;
      if (length == 0 || at + length > shown.size()) {
        fail("a broken UTF-8 character is shown in", shown);
      }
      for (std::size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(shown[at + i]) & 0xc0) != 0x80) {
          fail("a broken UTF-8 character is shown in", shown);
        }
      }
    }
    at += length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::size_t limit = in.ConsumeIntegralInRange<std::size_t>(1, 4096);
  const std::string text = in.ConsumeRemainingBytesAsString();
  std::size_t lines = 1;
  for (const char c : text) {
    lines += c == '\n' ? 1 : 0;
  }

  std::stringbuf input(text);
  connector::host::MessageReader reader(input, limit);
  std::size_t items = 0;
  std::size_t lastLine = 0;
  std::size_t lastElement = 0;
  bool ended = false;
  try {
    while (auto item = reader.next()) {
      if (ended) {
        fail("an item after the one for the whole input");
      }
      if (++items > lines + text.size() / 2 + 1) {
        fail("more items than the input can hold");
      }
      if (item->object.isNull() == item->problem.empty()) {
        fail("an item with both an object and a reason, or neither:", item->label);
      }
      checkShown(item->problem);
      if (item->label == "the input") {
        ended = true;
      } else if (const std::size_t line = numberIn(item->label, "line ")) {
        if (line <= lastLine || line > lines || lastElement != 0) {
          fail("a line label out of order:", item->label);
        }
        lastLine = line;
      } else if (const std::size_t element = numberIn(item->label, "element ")) {
        if (element != lastElement + 1 || lastLine != 0) {
          fail("an element label out of order:", item->label);
        }
        lastElement = element;
      } else {
        fail("an item without a label of its place:", item->label);
      }
    }
  } catch (const std::exception& e) {
    fail("reading threw", e.what());
  }
  return 0;
}
