#include "StartTriggers.h"

#include <typeinfo>
#include <unordered_map>

#include <cppmicroservices/Any.h>
#include <cppmicroservices/AnyMap.h>

namespace connector::json {

namespace {

constexpr std::string_view kDefaultPrefix = "connector/v1/";
const std::string kNoTypeName;
const std::string kMessageTypesPath[] = {"embeddedConnector", "startTriggers", "messageTypes"};

// The framework's no-throw text form; a text is its own, read in place.
const std::string& textForm(const cppmicroservices::Any& value, std::string& made) {
  if (const auto* text = cppmicroservices::any_cast<std::string>(&value)) {
    return *text;
  }
  made = value.ToStringNoExcept();
  return made;
}

// The declaration list inside property "qz", or null when it has another shape. Walks the
// property by reference: a lookup with a default would copy the list.
const std::vector<cppmicroservices::Any>* messageTypesIn(const cppmicroservices::Any& qz) {
  const cppmicroservices::Any* value = &qz;
  for (const std::string& key : kMessageTypesPath) {
    if (value->Type() != typeid(cppmicroservices::AnyMap)) {
      return nullptr;
    }
    const auto& map = cppmicroservices::ref_any_cast<cppmicroservices::AnyMap>(*value);
    const auto entry = map.find(key);
    if (entry == map.end()) {
      return nullptr;
    }
    value = &entry->second;
  }
  if (value->Type() != typeid(std::vector<cppmicroservices::Any>)) {
    return nullptr;
  }
  return &cppmicroservices::ref_any_cast<std::vector<cppmicroservices::Any>>(*value);
}

// Calls `declare(type as declared, type name)` for each declaration of `reference`'s property,
// in order. The texts passed are valid for the one call only.
template <class Declare>
void forEachDeclaration(
    const cppmicroservices::ServiceReference<connector::common::DeferredService>& reference,
    const Declare& declare) {
  const cppmicroservices::Any qz = reference.GetProperty("qz");
  const std::vector<cppmicroservices::Any>* list = messageTypesIn(qz);
  if (list == nullptr) {
    return;
  }
  std::string made;
  for (const cppmicroservices::Any& element : *list) {
    if (element.Type() != typeid(cppmicroservices::AnyMap)) {
      declare(textForm(element, made), kNoTypeName);
      continue;
    }
    for (const auto& entry : cppmicroservices::ref_any_cast<cppmicroservices::AnyMap>(element)) {
      declare(entry.first, textForm(entry.second, made));
    }
  }
}

}  // namespace

std::vector<std::pair<std::string, std::string>> getStartTriggerMessageTypes(
    const cppmicroservices::ServiceReference<connector::common::DeferredService>& reference) {
  std::vector<std::pair<std::string, std::string>> declarations;
  forEachDeclaration(reference, [&declarations](const std::string& type, const std::string& name) {
    declarations.emplace_back(type, name);
  });
  return declarations;
}

namespace detail {

std::string registeredNameOf(std::string_view declared) {
  if (declared.find('/') != std::string_view::npos) {
    return std::string(declared);
  }
  std::string name;
  name.reserve(kDefaultPrefix.size() + declared.size());
  name.append(kDefaultPrefix).append(declared);
  return name;
}

std::vector<Declaration> readDeclarations(
    const cppmicroservices::ServiceReference<connector::common::DeferredService>& reference) {
  // Few services declare more than a handful of names: those are searched for in the list, and
  // only a long list gets an index, so that the cost stays linear in the declarations.
  constexpr std::size_t kIndexFrom = 16;
  std::vector<Declaration> declarations;
  std::unordered_map<std::string, std::size_t> index;
  forEachDeclaration(reference, [&](const std::string& type, const std::string& typeName) {
    std::string name = registeredNameOf(type);
    Declaration* earlier = nullptr;
    if (declarations.size() < kIndexFrom) {
      for (Declaration& declaration : declarations) {
        if (declaration.registeredName == name) {
          earlier = &declaration;
          break;
        }
      }
    } else {
      if (index.empty()) {
        for (std::size_t i = 0; i < declarations.size(); ++i) {
          index.emplace(declarations[i].registeredName, i);
        }
      }
      const auto found = index.find(name);
      earlier = found == index.end() ? nullptr : &declarations[found->second];
    }
    if (earlier != nullptr) {
      if (earlier->typeName.empty()) {
        earlier->typeName = typeName;
      }
      return;
    }
    if (!index.empty()) {
      index.emplace(name, declarations.size());
    }
    declarations.push_back(Declaration{type, typeName, std::move(name)});
  });
  return declarations;
}

}  // namespace detail
}  // namespace connector::json
