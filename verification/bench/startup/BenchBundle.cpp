// The code of every bundle of bench_startup: five message types with real JSON handlers, three
// components that register those handlers in Activate, and the framework's entry points. Which
// component a library has is up to its manifest:
// - DeferredBundle, delayed, offered as connector::common::DeferredService, with no reference:
//   it reaches the serializer through its bundle context (connector::json::TypeRegistration);
// - ReferencedBundle, the same with the serializer injected through a reference;
// - EagerBundle, immediate, with the reference.
//
// Compiled once. Every "qzb_00000" below (the namespace, the message type names, the factory
// names, and through US_BUNDLE_NAME the bundle's symbolic name) is the marker that the build
// replaces in a copy of the object with the bundle's own number, qzb_00001 to qzb_02000, so each
// library has its own symbols and type names, as separately generated bundles would.
#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <typeinfo>
#include <utility>
#include <vector>

#include <Poco/JSON/Object.h>
#include <cppmicroservices/BundleInitialization.h>
#include <cppmicroservices/GlobalConfig.h>
#include <cppmicroservices/servicecomponent/ComponentContext.hpp>
#include <cppmicroservices/servicecomponent/detail/ComponentInstanceImpl.hpp>

#include <connector/Address.h>
#include <connector/Context.h>
#include <connector/Future.h>
#include <connector/Message.h>
#include <connector/ServiceProvider.h>
#include <connector/common/DeferredService.h>
#include <connector/detail/Visibility.h>
#include <connector/json/JsonSerializer.h>
#include <connector/json/TypeRegistration.h>

#include "BundleBulk.h"

CPPMICROSERVICES_INITIALIZE_BUNDLE

namespace qzbench::qzb_00000 {

using connector::json::JsonSerializer;
using MessagePtr = JsonSerializer::MessagePtr;
using JsonPtr = JsonSerializer::JsonPtr;
using ComponentContextPtr = std::shared_ptr<cppmicroservices::service::component::ComponentContext>;

// A reading from one of the bundle's five sources; K tells the five types apart.
template <int K>
class CONNECTOR_VISIBLE Record final : public connector::Message {
 public:
  connector::Future<MessagePtr> deliverTo(std::shared_ptr<connector::ServiceProvider>, MessagePtr&&,
                                          connector::Address&&,
                                          std::shared_ptr<connector::Context>&&) override {
    return connector::makeFailedFuture<MessagePtr>(
        std::invalid_argument("bench records are not addressed to a connector service"));
  }

  std::string source;
  std::string unit;
  double value = 0;
  std::int64_t sequence = 0;
};

constexpr std::array<const char*, 5> kTypeNames = {
    "bench/qzb_00000/record0", "bench/qzb_00000/record1", "bench/qzb_00000/record2",
    "bench/qzb_00000/record3", "bench/qzb_00000/record4"};

template <int K>
MessagePtr fromJson(JsonPtr value) {
  if (value.isNull()) {
    throw std::invalid_argument(std::string(kTypeNames[K]) + ": no JSON object");
  }
  auto record = std::make_unique<Record<K>>();
  record->source = value->getValue<std::string>("source");
  record->unit = value->optValue<std::string>("unit", "");
  record->value = value->getValue<double>("value");
  record->sequence = value->getValue<std::int64_t>("sequence");
  return record;
}

template <int K>
JsonPtr toJson(const MessagePtr& message) {
  const auto* record = dynamic_cast<const Record<K>*>(message.get());
  if (record == nullptr) {
    throw std::invalid_argument(std::string("not a ") + kTypeNames[K] + " message");
  }
  JsonPtr value = new Poco::JSON::Object;
  value->set("source", record->source);
  if (!record->unit.empty()) {
    value->set("unit", record->unit);
  }
  value->set("value", record->value);
  value->set("sequence", record->sequence);
  return value;
}

template <int... K>
void registerAll(JsonSerializer& serializer, std::integer_sequence<int, K...>) {
  (serializer.registerType(kTypeNames[K], typeid(Record<K>), toJson<K>, fromJson<K>), ...);
}

template <int... K>
std::vector<connector::json::TypeHandlers> handlersOf(std::integer_sequence<int, K...>) {
  return {{kTypeNames[K], typeid(Record<K>), toJson<K>, fromJson<K>}...};
}

void checkLoaded() {
  if (bulk::checksum() == 0) {
    throw std::logic_error("the bundle's static initializer did not run");
  }
}

class DeferredBundle final : public connector::common::DeferredService {
 public:
  void Activate(const ComponentContextPtr& context) {
    checkLoaded();
    types.emplace(context->GetBundleContext(),
                  handlersOf(std::make_integer_sequence<int, kTypeNames.size()>{}));
  }
  void Deactivate(const ComponentContextPtr&) { types.reset(); }

 private:
  std::optional<connector::json::TypeRegistration> types;
};

// The components with a reference own the handlers the same way; only how the runtime creates
// them differs.
class Handlers {
 public:
  explicit Handlers(std::shared_ptr<JsonSerializer> service) : serializer(std::move(service)) {
    if (!this->serializer) {
      throw std::invalid_argument("a bench bundle needs the JSON serializer service");
    }
  }

  // registerType, not registerTypeIfNotRegistered: a deferred bundle's names are taken by the
  // placeholders that brought it here, and they must be replaced.
  void activate() {
    checkLoaded();
    registerAll(*serializer, std::make_integer_sequence<int, kTypeNames.size()>{});
  }

  // The functions live in this library, which may go away once the bundle stops.
  void deactivate() {
    for (const char* name : kTypeNames) {
      serializer->deregisterType(name);
    }
  }

 private:
  std::shared_ptr<JsonSerializer> serializer;
};

class ReferencedBundle final : public connector::common::DeferredService {
 public:
  explicit ReferencedBundle(std::shared_ptr<JsonSerializer> serializer)
      : handlers(std::move(serializer)) {}
  void Activate(const ComponentContextPtr&) { handlers.activate(); }
  void Deactivate(const ComponentContextPtr&) { handlers.deactivate(); }

 private:
  Handlers handlers;
};

class EagerBundle final {
 public:
  explicit EagerBundle(std::shared_ptr<JsonSerializer> serializer)
      : handlers(std::move(serializer)) {}
  void Activate(const ComponentContextPtr&) { handlers.activate(); }
  void Deactivate(const ComponentContextPtr&) { handlers.deactivate(); }

 private:
  Handlers handlers;
};

}  // namespace qzbench::qzb_00000

namespace {

namespace scd = cppmicroservices::service::component::detail;
namespace bench = qzbench::qzb_00000;

using DeferredInstance = scd::ComponentInstanceImpl<bench::DeferredBundle,
                                                    std::tuple<connector::common::DeferredService>>;
using ReferencedInstance =
    scd::ComponentInstanceImpl<bench::ReferencedBundle,
                               std::tuple<connector::common::DeferredService>,
                               std::shared_ptr<connector::json::JsonSerializer>>;
using EagerInstance = scd::ComponentInstanceImpl<bench::EagerBundle, std::tuple<>,
                                                 std::shared_ptr<connector::json::JsonSerializer>>;

}  // namespace

extern "C" US_ABI_EXPORT scd::ComponentInstance* NewInstance_qzbench_qzb_00000_DeferredBundle() {
  return new (std::nothrow) DeferredInstance();
}

extern "C" US_ABI_EXPORT void DeleteInstance_qzbench_qzb_00000_DeferredBundle(
    scd::ComponentInstance* instance) {
  delete instance;
}

extern "C" US_ABI_EXPORT scd::ComponentInstance* NewInstance_qzbench_qzb_00000_ReferencedBundle() {
  return new (std::nothrow) ReferencedInstance(std::array<std::string, 1>{"JsonSerializer"});
}

extern "C" US_ABI_EXPORT void DeleteInstance_qzbench_qzb_00000_ReferencedBundle(
    scd::ComponentInstance* instance) {
  delete instance;
}

extern "C" US_ABI_EXPORT scd::ComponentInstance* NewInstance_qzbench_qzb_00000_EagerBundle() {
  return new (std::nothrow) EagerInstance(std::array<std::string, 1>{"JsonSerializer"});
}

extern "C" US_ABI_EXPORT void DeleteInstance_qzbench_qzb_00000_EagerBundle(
    scd::ComponentInstance* instance) {
  delete instance;
}
