// The exported factories, driven the way the component runtime drives them, with the real
// implementation classes and serializer behind them. The setter is not tested here: nothing in
// the bundle reads what it stores, BundleExports pins its name and the end-to-end tests have the
// runtime call it.
#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <cppmicroservices/ServiceInterface.h>
#include <cppmicroservices/servicecomponent/ComponentContext.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <connector/json/JsonSerializer.h>
#include <connector/json/JsonSerializerImpl.h>
#include <qz/testing/FakeComponentContext.h>

#include "BundleEntryPoints.h"

namespace {
// Set to make the next non-throwing allocations fail, as they would when memory runs out.
std::atomic<bool> failNothrowAllocations{false};
}  // namespace

// Only the non-throwing form is replaced; it still allocates through the ordinary operator new so
// that every deallocation matches its allocation.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (failNothrowAllocations.load()) {
    return nullptr;
  }
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

namespace connector::json {
namespace {

using cppmicroservices::service::component::ComponentContext;
using cppmicroservices::service::component::detail::ComponentInstance;

using Lookup = qz::testing::FakeComponentContext::Lookup;

// The runtime's side of creation: answers the lookups of the serializer reference with the
// serializer it was given (none for a null one) and remembers every lookup.
std::shared_ptr<qz::testing::FakeComponentContext> serializerContext(
    std::shared_ptr<connector::json::JsonSerializer> serializer) {
  auto context = std::make_shared<qz::testing::FakeComponentContext>();
  if (serializer) {
    context->offer("JsonSerializer", "connector::json::JsonSerializer", {std::move(serializer)});
  }
  return context;
}

struct Factory {
  const char* component;
  ComponentInstance* (*create)();
  void (*destroy)(ComponentInstance*);
  // What the runtime registers the object under; void is the empty name on both frameworks.
  const char* interfaceId;
  bool injectsSerializer;
};

void PrintTo(const Factory& factory, std::ostream* out) {
  *out << factory.component;
}

const Factory kFactories[] = {
    {"JsonSerializerImpl", &NewInstance_connector_json_JsonSerializerImpl,
     &DeleteInstance_connector_json_JsonSerializerImpl, "connector::json::JsonSerializer", false},
    {"JsonSerializationDeferredLoader", &NewInstance_connector_json_JsonSerializationDeferredLoader,
     &DeleteInstance_connector_json_JsonSerializationDeferredLoader, "", true},
    {"JsonSerializerServiceProvider", &NewInstance_connector_json_JsonSerializerServiceProvider,
     &DeleteInstance_connector_json_JsonSerializerServiceProvider, "connector::ServiceProvider",
     true},
    {"JsonDeserializerServiceProvider", &NewInstance_connector_json_JsonDeserializerServiceProvider,
     &DeleteInstance_connector_json_JsonDeserializerServiceProvider, "connector::ServiceProvider",
     true},
};

class FactoryTest : public ::testing::TestWithParam<Factory> {
 protected:
  using Owned = std::unique_ptr<ComponentInstance, void (*)(ComponentInstance*)>;

  Owned create() const {
    Owned instance(GetParam().create(), GetParam().destroy);
    if (!instance) {
      throw std::runtime_error("factory returned null");
    }
    return instance;
  }

  std::vector<Lookup> expectedLookups() const {
    if (!GetParam().injectsSerializer) {
      return {};
    }
    return {{"JsonSerializer", "connector::json::JsonSerializer", Lookup::Kind::One}};
  }
};

TEST_P(FactoryTest, EachCallMakesANewInstance) {
  const auto first = create();
  const auto second = create();
  EXPECT_NE(first.get(), second.get());
}

// Deleting the null it gave is the runtime's cleanup after a failed creation; it must do nothing.
TEST_P(FactoryTest, AFailedAllocationGivesNullAndThrowsNothing) {
  failNothrowAllocations = true;
  ComponentInstance* instance = nullptr;
  EXPECT_NO_THROW(instance = GetParam().create());
  failNothrowAllocations = false;
  EXPECT_EQ(instance, nullptr);
  GetParam().destroy(instance);
}

// The runtime may ask for the interface names before creation: each maps to null until then.
TEST_P(FactoryTest, AnInstanceNeverCreatedNamesItsInterfaceWithoutAnObject) {
  const auto instance = create();
  const auto offered = instance->GetInterfaceMap();
  ASSERT_NE(offered, nullptr);
  EXPECT_EQ(*offered, (cppmicroservices::InterfaceMap{{GetParam().interfaceId, nullptr}}));
}

TEST_P(FactoryTest, CreationLocatesOnlyTheDeclaredReferenceAndOffersTheDeclaredInterface) {
  const auto context = serializerContext(std::make_shared<connector::json::JsonSerializerImpl>());
  const auto instance = create();
  instance->CreateInstance(context);
  EXPECT_EQ(context->lookups(), expectedLookups());
  const auto offered = instance->GetInterfaceMap();
  ASSERT_NE(offered, nullptr);
  ASSERT_EQ(offered->size(), 1u);
  EXPECT_EQ(offered->begin()->first, GetParam().interfaceId);
  EXPECT_NE(offered->begin()->second, nullptr);
}

TEST_P(FactoryTest, AnEmptySerializerIsPassedOnUnchecked) {
  const auto context = serializerContext(nullptr);
  const auto instance = create();
  ASSERT_NO_THROW(instance->CreateInstance(context));
  EXPECT_EQ(context->lookups(), expectedLookups());
  const auto offered = instance->GetInterfaceMap();
  ASSERT_NE(offered, nullptr);
  EXPECT_NE(offered->at(GetParam().interfaceId), nullptr);
}

TEST_P(FactoryTest, TheObjectOutlivesItsInstanceWhileSharedElsewhere) {
  const auto context = serializerContext(std::make_shared<connector::json::JsonSerializerImpl>());
  auto instance = create();
  instance->CreateInstance(context);
  std::shared_ptr<void> user = instance->GetInterfaceMap()->at(GetParam().interfaceId);
  const std::weak_ptr<void> watch = user;

  instance.reset();
  EXPECT_EQ(context.use_count(), 1) << "the instance's share of the context is released";
  EXPECT_FALSE(watch.expired());
  user.reset();
  EXPECT_TRUE(watch.expired());
}

INSTANTIATE_TEST_SUITE_P(Components, FactoryTest, ::testing::ValuesIn(kFactories),
                         [](const ::testing::TestParamInfo<Factory>& caseInfo) {
                           return std::string(caseInfo.param.component);
                         });

}  // namespace
}  // namespace connector::json
