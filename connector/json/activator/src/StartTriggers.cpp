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
  std::vector<Declaration> declarations;
  forEachDeclaration(reference, [&](const std::string& type, const std::string& typeName) {
    declarations.push_back(Declaration{registeredNameOf(type), typeName});
  });
  if (declarations.size() < 2) {
    return declarations;
  }
  // Each name once, at its first place; a later declaration only adds a type name the first one
  // lacked. A short list is searched; a long one gets an index viewing the list's own texts,
  // which stay put once the list is complete, so that the cost stays linear.
  constexpr std::size_t kIndexFrom = 16;
  if (declarations.size() < kIndexFrom) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < declarations.size(); ++i) {
      std::size_t at = 0;
      while (at < kept && declarations[at].registeredName != declarations[i].registeredName) {
        ++at;
      }
      if (at < kept) {
        if (declarations[at].typeName.empty()) {
          declarations[at].typeName = std::move(declarations[i].typeName);
        }
        continue;
      }
      if (kept != i) {
        declarations[kept] = std::move(declarations[i]);
      }
      ++kept;
    }
    declarations.resize(kept);
    return declarations;
  }
  std::unordered_map<std::string_view, std::size_t> first;
  first.reserve(declarations.size());
  std::size_t kept = 0;
  for (std::size_t i = 0; i < declarations.size(); ++i) {
    const auto [at, fresh] = first.try_emplace(declarations[i].registeredName, kept);
    if (!fresh) {
      Declaration& earlier = declarations[at->second];
      if (earlier.typeName.empty()) {
        earlier.typeName = std::move(declarations[i].typeName);
      }
      continue;
    }
    if (kept != i) {
      // Moving a text may move its characters (a short one lives inside it): view the new place.
      declarations[kept] = std::move(declarations[i]);
      first.erase(at);
      first.emplace(declarations[kept].registeredName, kept);
    }
    ++kept;
  }
  declarations.resize(kept);
  return declarations;
}

}  // namespace detail
}  // namespace connector::json
