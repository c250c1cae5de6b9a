// Start-trigger declarations read from arbitrary property trees of a deferred service.
//
// The fuzzer's bytes build a tree of Any values (texts, numbers, flags, lists, maps of each map
// type, empty values), registered as the "qz" property of a real service on a real framework,
// sometimes at the declared path and sometimes not. Reading the declarations must never throw
// or crash; where the tree holds a list at the declared path, none of its declarations is lost.
#include <JsonSerializationDeferredLoader.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <cppmicroservices/Any.h>
#include <cppmicroservices/AnyMap.h>
#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/Framework.h>
#include <cppmicroservices/ServiceReference.h>
#include <cppmicroservices/ServiceRegistration.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <connector/common/DeferredService.h>

#include "StartedFramework.h"

namespace {

using connector::common::DeferredService;
using cppmicroservices::Any;
using cppmicroservices::AnyMap;

// Deep and wide enough for trees well past any real declaration (with fuzz_start_triggers.max_len).
constexpr int kMaxDepth = 32;
constexpr std::size_t kMaxElements = 32;
constexpr std::size_t kMaxLongList = std::size_t{1} << 20;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_start_triggers: %s\n", what);
  std::abort();
}

struct Deferred : DeferredService {};

cppmicroservices::Framework& framework() {
  return qz::fuzz::startedFramework();
}

AnyMap::map_type mapType(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0:
      return AnyMap::ORDERED_MAP;
    case 1:
      return AnyMap::UNORDERED_MAP;
    default:
      return AnyMap::UNORDERED_MAP_CASEINSENSITIVE_KEYS;
  }
}

// "qz" with `messageTypes` at the end of the declared path, each level of a fuzzed map type.
Any declaredPath(FuzzedDataProvider& in, Any messageTypes) {
  AnyMap triggers(mapType(in));
  triggers["messageTypes"] = std::move(messageTypes);
  AnyMap connector(mapType(in));
  connector["startTriggers"] = Any(triggers);
  AnyMap qz(mapType(in));
  qz["embeddedConnector"] = Any(connector);
  return Any(qz);
}

Any tree(FuzzedDataProvider& in, int depth);

std::vector<Any> list(FuzzedDataProvider& in, int depth) {
  std::vector<Any> elements;
  const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, kMaxElements);
  for (std::size_t i = 0; i < count && in.remaining_bytes() > 0; ++i) {
    elements.push_back(tree(in, depth + 1));
  }
  return elements;
}

AnyMap map(FuzzedDataProvider& in, int depth) {
  AnyMap entries(mapType(in));
  const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, kMaxElements);
  for (std::size_t i = 0; i < count && in.remaining_bytes() > 0; ++i) {
    std::string key = in.ConsumeRandomLengthString(12);
    entries[key] = tree(in, depth + 1);
  }
  return entries;
}

Any tree(FuzzedDataProvider& in, int depth) {
  const int deepest = depth < kMaxDepth ? 9 : 6;
  switch (in.ConsumeIntegralInRange<int>(0, deepest)) {
    case 0:
      return Any();
    case 1:
      return Any(in.ConsumeRandomLengthString(16));
    case 2:
      return Any(in.ConsumeIntegral<int>());
    case 3:
      return Any(in.ConsumeBool());
    case 4:
      return Any(in.ConsumeFloatingPoint<double>());
    case 5:
      return Any(in.ConsumeIntegral<long>());
    case 6:
      return Any(std::vector<std::string>{in.ConsumeRandomLengthString(8),
                                          in.ConsumeRandomLengthString(8)});
    case 7:
    case 8:
      return Any(list(in, depth));
    default:
      return Any(map(in, depth));
  }
}

// How many declarations a list at the declared path stands for: one per element that is not a
// map, one per entry of each map.
std::size_t declared(const std::vector<Any>& elements) {
  std::size_t count = 0;
  for (const Any& element : elements) {
    const auto* entries = cppmicroservices::any_cast<AnyMap>(&element);
    count += entries != nullptr ? entries->size() : 1;
  }
  return count;
}

struct Property {
  std::optional<Any> qz;                // nothing: the service has no "qz" property
  std::optional<std::size_t> expected;  // set when a list sits at the declared path
};

Property property(FuzzedDataProvider& in) {
  Property p;
  switch (in.ConsumeIntegralInRange<int>(0, 5)) {
    case 0:
      break;
    case 1:
      p.qz = tree(in, 0);
      break;
    case 2: {
      // The declared path with an arbitrary value at its end.
      p.qz = declaredPath(in, tree(in, 1));
      break;
    }
    case 3: {
      // The declared path ending in a list, the shape that declares types.
      std::vector<Any> elements = list(in, 1);
      p.expected = declared(elements);
      p.qz = declaredPath(in, Any(std::move(elements)));
      break;
    }
    case 4: {
      // The declared path ending in a long list of plain names: a component declaring as many
      // types as the input has room for (with fuzz_start_triggers.max_len, some hundred thousand).
      std::vector<Any> elements;
      const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, kMaxLongList);
      for (std::size_t i = 0; i < count && in.remaining_bytes() > 0; ++i) {
        elements.emplace_back(in.ConsumeRandomLengthString(24));
      }
      p.expected = elements.size();
      p.qz = declaredPath(in, Any(std::move(elements)));
      break;
    }
    default: {
      // One key that only looks like the path: it is not the nested path.
      AnyMap qz(mapType(in));
      qz["embeddedConnector.startTriggers.messageTypes"] = Any(list(in, 1));
      p.qz = Any(qz);
      p.expected = 0;
      break;
    }
  }
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  framework();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const Property p = property(in);
  cppmicroservices::ServiceProperties properties;
  if (p.qz) {
    properties["qz"] = *p.qz;
  }
  cppmicroservices::BundleContext context = framework().GetBundleContext();
  auto registration =
      context.RegisterService<DeferredService>(std::make_shared<Deferred>(), properties);
  std::vector<std::pair<std::string, std::string>> declarations;
  try {
    declarations = connector::json::getStartTriggerMessageTypes(registration.GetReference());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    fail("reading the declarations threw");
  } catch (...) {
    fail("reading the declarations threw something that is not a std::exception");
  }
  registration.Unregister();
  if (p.expected && declarations.size() != *p.expected) {
    fail("declarations were lost or invented");
  }
  return 0;
}
