#include "connector/start_triggers/StartTriggers.h"

#include <typeinfo>
#include <unordered_map>

#include <cppmicroservices/AnyMap.h>

namespace connector::start_triggers {

namespace {

using cppmicroservices::Any;
using cppmicroservices::AnyMap;
using AnyList = std::vector<Any>;

const std::string kNoTypeName;
const std::string kTriggersPath[] = {"embeddedConnector", "startTriggers"};
const std::string kMessageTypes = "messageTypes";

// The framework's no-throw text form; a text is its own, read in place.
const std::string& textForm(const Any& value, std::string& made) {
  if (const auto* text = cppmicroservices::any_cast<std::string>(&value)) {
    return *text;
  }
  made = value.ToStringNoExcept();
  return made;
}

// The entry `key` of `value` when that is a map, else null. Looks up by reference: a lookup with
// a default would copy the whole list.
const Any* entryOf(const Any* value, const std::string& key) {
  if (value == nullptr || value->Type() != typeid(AnyMap)) {
    return nullptr;
  }
  const auto& map = cppmicroservices::ref_any_cast<AnyMap>(*value);
  const auto entry = map.find(key);
  return entry == map.end() ? nullptr : &entry->second;
}

const Any* startTriggersIn(const Any& qz) {
  const Any* value = &qz;
  for (const std::string& key : kTriggersPath) {
    value = entryOf(value, key);
  }
  return value;
}

// The declaration list of `qz`, or null after telling `fault` why there is none.
template <class OnFault>
const AnyList* listIn(const Any& qz, const OnFault& fault) {
  const Any* value = entryOf(startTriggersIn(qz), kMessageTypes);
  if (value == nullptr || value->Empty()) {
    fault(Fault{Fault::Kind::kNoList});
    return nullptr;
  }
  if (value->Type() != typeid(AnyList)) {
    fault(Fault{Fault::Kind::kNotAList, 0, value});
    return nullptr;
  }
  return &cppmicroservices::ref_any_cast<AnyList>(*value);
}

// Calls `declare(element, form, message type, type name)` for each declaration of `list` and
// `fault(Fault)` for each fault, in order. The texts passed are valid for the one call only.
template <class Declare, class OnFault>
void forEachDeclaration(const AnyList& list, const Declare& declare, const OnFault& fault) {
  std::string madeType;
  std::string madeName;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Any& element = list[i];
    if (element.Type() == typeid(std::string)) {
      declare(i, Form::kText, cppmicroservices::ref_any_cast<std::string>(element), kNoTypeName);
      continue;
    }
    if (element.Type() != typeid(AnyMap)) {
      fault(Fault{Fault::Kind::kNotTextOrMap, i, &element});
      declare(i, Form::kOtherValue, textForm(element, madeType), kNoTypeName);
      continue;
    }
    const auto& map = cppmicroservices::ref_any_cast<AnyMap>(element);
    if (map.empty()) {
      fault(Fault{Fault::Kind::kEmptyMap, i});
    }
    for (const auto& [type, name] : map) {
      if (name.Type() != typeid(std::string)) {
        fault(Fault{Fault::Kind::kTypeNameNotText, i, &name, &type});
      }
      declare(i, Form::kMapEntry, type, textForm(name, madeName));
    }
  }
}

std::size_t declarationCount(const AnyList& list) {
  std::size_t count = 0;
  for (const Any& element : list) {
    count += element.Type() == typeid(AnyMap)
                 ? cppmicroservices::ref_any_cast<AnyMap>(element).size()
                 : 1;
  }
  return count;
}

}  // namespace

std::string registeredNameOf(std::string_view declared) {
  if (declared.find('/') != std::string_view::npos) {
    return std::string(declared);
  }
  std::string name;
  name.reserve(kDefaultPrefix.size() + declared.size());
  name.append(kDefaultPrefix).append(declared);
  return name;
}

std::vector<std::pair<std::string, std::string>> messageTypesOf(const Any& qz) {
  std::vector<std::pair<std::string, std::string>> declarations;
  const auto ignore = [](const Fault&) {};
  if (const AnyList* list = listIn(qz, ignore)) {
    declarations.reserve(declarationCount(*list));
    forEachDeclaration(
        *list,
        [&](std::size_t, Form, const std::string& type, const std::string& name) {
          declarations.emplace_back(type, name);
        },
        ignore);
  }
  return declarations;
}

bool declaresStartTriggers(const Any& qz) {
  const Any* triggers = startTriggersIn(qz);
  return triggers != nullptr && !triggers->Empty();
}

std::vector<Declaration> readDeclarations(const Any& qz, Observer* observer) {
  std::vector<Declaration> declarations;
  const auto fault = [observer](const Fault& f) {
    if (observer != nullptr) {
      observer->faulted(f);
    }
  };
  const AnyList* list = listIn(qz, fault);
  if (list == nullptr) {
    return declarations;
  }
  // Room for every declaration at once, so that the index below may view the kept names: they
  // never move.
  declarations.reserve(declarationCount(*list));
  // A few names are searched; from this many on they are indexed, so that the cost stays linear.
  // Each declaration is appended first and dropped again when it repeats a name, so that the
  // index is asked once per declaration and only ever views kept names.
  constexpr std::size_t kIndexFrom = 16;
  std::unordered_map<std::string_view, std::size_t> index;
  forEachDeclaration(
      *list,
      [&](std::size_t element, Form form, const std::string& type, const std::string& typeName) {
        const std::size_t kept = declarations.size();
        declarations.push_back(Declaration{registeredNameOf(type), typeName});
        const std::string& name = declarations.back().registeredName;
        Declaration* earlier = nullptr;
        if (kept < kIndexFrom) {
          for (std::size_t i = 0; i < kept && earlier == nullptr; ++i) {
            earlier = declarations[i].registeredName == name ? &declarations[i] : nullptr;
          }
        } else if (const auto [at, fresh] = index.try_emplace(name, kept); !fresh) {
          earlier = &declarations[at->second];
        }
        if (observer != nullptr) {
          observer->declared(Declared{element, form, type, name, earlier != nullptr});
        }
        if (earlier != nullptr) {
          if (earlier->typeName.empty()) {
            earlier->typeName = std::move(declarations.back().typeName);
          }
          declarations.pop_back();
        } else if (declarations.size() == kIndexFrom) {
          index.reserve(declarations.capacity());
          for (std::size_t i = 0; i < declarations.size(); ++i) {
            index.emplace(declarations[i].registeredName, i);
          }
        }
      },
      fault);
  return declarations;
}

}  // namespace connector::start_triggers
