// Reading a deferred service's start-trigger declarations from its real service properties.
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <cppmicroservices/AnyMap.h>
#include <gtest/gtest.h>

#include "DeferredLoaderFixture.h"

namespace connector::json {
namespace {

using Declarations = std::vector<std::pair<std::string, std::string>>;
using cppmicroservices::Any;
using cppmicroservices::AnyMap;

struct Shape {
  const char* name;
  bool hasQz;
  Any qz;
  Declarations expected;
};
// Cases print by name in test listings, which would otherwise show their bytes.
void PrintTo(const Shape& c, std::ostream* os) {
  *os << c.name;
}

AnyMap ordered(std::initializer_list<std::pair<const std::string, Any>> entries) {
  AnyMap map(cppmicroservices::any_map::ORDERED_MAP);
  for (const auto& entry : entries) {
    map.insert(entry);
  }
  return map;
}

AnyMap qzWithMessageTypes(Any messageTypes) {
  return ordered(
      {{"embeddedConnector",
        ordered({{"startTriggers", ordered({{"messageTypes", std::move(messageTypes)}})}})}});
}

std::vector<Shape> shapes() {
  using List = std::vector<Any>;
  return {
      {"NoQzProperty", false, Any(), {}},
      {"QzNotAMap", true, Any(std::string("embeddedConnector")), {}},
      {"PathMissing", true, ordered({{"embeddedConnector", ordered({})}}), {}},
      {"ServiceNameOnly",
       true,
       ordered({{"embeddedConnector", ordered({{"serviceName", std::string("x")}})}}),
       {}},
      {"TextInsteadOfList", true, qzWithMessageTypes(std::string("Greeting")), {}},
      {"EmptyList", true, qzWithMessageTypes(List{}), {}},
      {"Texts",
       true,
       qzWithMessageTypes(List{std::string("A"), std::string("b/B")}),
       {{"A", ""}, {"b/B", ""}}},
      {"TextThenMap",
       true,
       qzWithMessageTypes(
           List{std::string("A"), ordered({{"B", std::string("T")}, {"D", std::string("U")}})}),
       {{"A", ""}, {"B", "T"}, {"D", "U"}}},
      {"EmptyMap", true, qzWithMessageTypes(List{ordered({})}), {}},
      {"NumberAndFlag",
       true,
       qzWithMessageTypes(List{Any(42), Any(true)}),
       // Both frameworks stream a flag as a number.
       {{"42", ""}, {"1", ""}}},
      {"Duplicates",
       true,
       qzWithMessageTypes(List{std::string("A"), std::string("A")}),
       {{"A", ""}, {"A", ""}}},
      {"EmptyText", true, qzWithMessageTypes(List{std::string()}), {{"", ""}}},
      {"MapValueNotText", true, qzWithMessageTypes(List{ordered({{"B", Any(7)}})}), {{"B", "7"}}},
  };
}

class StartTriggerDeclarations : public DeferredLoaderTest,
                                 public ::testing::WithParamInterface<Shape> {};

TEST_P(StartTriggerDeclarations, YieldsTheDeclaredTypesInOrder) {
  const Shape& shape = GetParam();
  cppmicroservices::ServiceProperties properties;
  if (shape.hasQz) {
    properties["qz"] = shape.qz;
  }
  auto registration = context.RegisterService(
      cppmicroservices::MakeInterfaceMap<connector::common::DeferredService>(
          std::static_pointer_cast<cppmicroservices::ServiceFactory>(makeService({}))),
      properties);
  const DeferredReference reference(registration.GetReference());
  ASSERT_TRUE(reference);

  EXPECT_EQ(getStartTriggerMessageTypes(reference), shape.expected);
  registration.Unregister();
}

INSTANTIATE_TEST_SUITE_P(Shapes, StartTriggerDeclarations, ::testing::ValuesIn(shapes()),
                         [](const ::testing::TestParamInfo<Shape>& caseInfo) {
                           return std::string(caseInfo.param.name);
                         });

// A nested list has a text form of its own; whatever it is, it is one declaration, not several.
TEST_F(DeferredLoaderTest, NestedListIsOneDeclaration) {
  cppmicroservices::ServiceProperties properties;
  // Spelled out: `std::vector<Any>{std::vector<Any>{...}}` is a copy of the inner list for clang
  // and a one-element list for g++, and only the latter nests.
  std::vector<Any> outer;
  outer.emplace_back(std::vector<Any>{std::string("A"), std::string("B")});
  properties["qz"] = qzWithMessageTypes(outer);
  auto registration = context.RegisterService(
      cppmicroservices::MakeInterfaceMap<connector::common::DeferredService>(
          std::static_pointer_cast<cppmicroservices::ServiceFactory>(makeService({}))),
      properties);
  const auto declarations =
      getStartTriggerMessageTypes(DeferredReference(registration.GetReference()));
  ASSERT_EQ(declarations.size(), 1u);
  EXPECT_EQ(declarations[0].second, "");
  registration.Unregister();
}

}  // namespace
}  // namespace connector::json
