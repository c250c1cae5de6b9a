/*
 * Parses JSON text with Poco and rebuilds the tree as nested Any values. ParseManifest insists on
 * a non-null object at the root, then ConvertObject and Convert call each other down the tree,
 * passing the depth along. An empty result from Convert drops just that value, while too much
 * nesting aborts the whole conversion.
 */
#include "ManifestParser.h"

#include <climits>
#include <optional>
#include <stdexcept>
#include <vector>

#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "cppmicroservices/Any.h"

namespace cppmicroservices::detail {

namespace {
// Nesting deeper than this is refused: conversion recurses, and a hostile manifest must not be
// able to exhaust the stack.
constexpr int kMaxDepth = 64;

std::optional<Any> Convert(const Poco::Dynamic::Var& value, int depth);

AnyMap ConvertObject(const Poco::JSON::Object& object, int depth) {
  AnyMap map(any_map::UNORDERED_MAP_CASEINSENSITIVE_KEYS);
  for (const auto& member : object) {
    if (auto converted = Convert(member.second, depth + 1)) {
      // Keys differing only in case share one slot, so the one visited last wins.
      map[member.first] = std::move(*converted);
    }
  }
  return map;
}

std::optional<Any> Convert(const Poco::Dynamic::Var& value, int depth) {
  // The root object has depth 0 and its members depth 1, so a value at depth 64 is still converted
  // and one at 65 throws.
  if (depth > kMaxDepth) {
    throw std::runtime_error("nesting too deep");
  }
  if (value.isEmpty()) {
    return std::nullopt;
  }
  if (value.type() == typeid(Poco::JSON::Object::Ptr)) {
    auto object = value.extract<Poco::JSON::Object::Ptr>();
    return object.isNull() ? std::nullopt : std::optional<Any>(ConvertObject(*object, depth));
  }
  if (value.type() == typeid(Poco::JSON::Array::Ptr)) {
    auto array = value.extract<Poco::JSON::Array::Ptr>();
    std::vector<Any> items;
    if (!array.isNull()) {
      for (const auto& item : *array) {
        // Dropped elements leave no gap: [1, null, 2] becomes two items, and later positions
        // shift.
        if (auto converted = Convert(item, depth + 1)) {
          items.push_back(std::move(*converted));
        }
      }
    }
    return Any(std::move(items));
  }
  if (value.isString()) {
    std::string text = value.extract<std::string>();
    // Just one '%' is removed, so "%%name" becomes "%name".
    if (!text.empty() && text.front() == '%') {
      text.erase(0, 1);
    }
    return Any(std::move(text));
  }
  if (value.isBoolean()) {
    return Any(value.extract<bool>());
  }
  if (value.isInteger()) {
    if (value.isSigned()) {
      const Poco::Int64 number = value.convert<Poco::Int64>();
      if (number < INT_MIN || number > INT_MAX) {
        return std::nullopt;
      }
      return Any(static_cast<int>(number));
    }
    const Poco::UInt64 number = value.convert<Poco::UInt64>();
    // 2147483647 is kept and 2147483648 is dropped, not clamped or turned into a double.
    if (number > static_cast<Poco::UInt64>(INT_MAX)) {
      return std::nullopt;
    }
    return Any(static_cast<int>(number));
  }
  // This has to follow the integer branch, or whole numbers would become doubles too.
  if (value.isNumeric()) {
    return Any(value.convert<double>());
  }
  return std::nullopt;
}
}  // namespace

AnyMap ParseManifest(const std::string& text) {
  Poco::Dynamic::Var root;
  try {
    Poco::JSON::Parser parser;
    parser.setDepth(kMaxDepth);
    root = parser.parse(text);
  } catch (const Poco::Exception& e) {
    throw std::runtime_error(e.displayText());
  }
  if (root.type() != typeid(Poco::JSON::Object::Ptr) ||
      root.extract<Poco::JSON::Object::Ptr>().isNull()) {
    throw std::runtime_error("the manifest is not a JSON object");
  }
  return ConvertObject(*root.extract<Poco::JSON::Object::Ptr>(), 0);
}

}  // namespace cppmicroservices::detail
