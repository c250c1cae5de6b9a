// Reading a deferred service's start-trigger declarations from its real service properties; the
// shapes a property may take are the start-trigger rules' own test.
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

using qz::testing::orderedMap;

std::vector<Shape> shapes() {
  using List = std::vector<Any>;
  return {
      {"NoQzProperty", false, Any(), {}},
      {"TextThenMap",
       true,
       qz::testing::startTriggerList(
           List{std::string("A"), orderedMap({{"B", std::string("T")}, {"D", std::string("U")}})}),
       {{"A", ""}, {"B", "T"}, {"D", "U"}}},
      {"Duplicates",
       true,
       qz::testing::startTriggerList({std::string("A"), std::string("A")}),
       {{"A", ""}, {"A", ""}}},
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

}  // namespace
}  // namespace connector::json
