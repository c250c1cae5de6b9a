/*
 * Checks how interface ids are formed and how an interface map hands back the right pointer for
 * each id. The small types below cover a plain interface, one with a declared id and a template;
 * Impl implements the first two.
 */
#include "cppmicroservices/ServiceInterface.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "cppmicroservices/ServiceFactory.h"

namespace cppmicroservices {
namespace {
struct IPlain {
  virtual ~IPlain() = default;
};
struct IDeclared {
  virtual ~IDeclared() = default;
};
template <class T>
struct ITemplate {
  virtual ~ITemplate() = default;
};
// The two polymorphic bases lie at different addresses within one object, so a lookup that skips
// the pointer adjustment fails the address checks below.
struct Impl final : IPlain, IDeclared {};
}  // namespace
}  // namespace cppmicroservices

// Expanded at global scope, hence the closed namespaces and the qualified name, and placed ahead
// of the tests that ask for the id.
CPPMICROSERVICES_DECLARE_SERVICE_INTERFACE(cppmicroservices::IDeclared, "org.example.IDeclared/1.0")

namespace cppmicroservices {
namespace {

TEST(ServiceInterface, IdentifiersAreDemangledOrDeclared) {
  EXPECT_EQ(us_service_interface_iid<IPlain>(), "cppmicroservices::(anonymous namespace)::IPlain");
  EXPECT_EQ(us_service_interface_iid<ITemplate<int>>(),
            "cppmicroservices::(anonymous namespace)::ITemplate<int>");
  EXPECT_EQ(us_service_interface_iid<IDeclared>(), "org.example.IDeclared/1.0");
  EXPECT_EQ(us_service_interface_iid<void>(), "");
  EXPECT_EQ(&us_service_interface_iid<IPlain>(), &us_service_interface_iid<IPlain>())
      << "computed once";
  // Only the prefix is checked, since standard libraries put different inline namespaces after it.
  EXPECT_EQ(detail::GetDemangledName(typeid(std::string)).find("std::"), 0u);
}

TEST(ServiceInterface, InterfaceMapsPointAtEachInterface) {
  auto impl = std::make_shared<Impl>();
  InterfaceMapConstPtr map = MakeInterfaceMap<IPlain, IDeclared>(impl);
  ASSERT_EQ(map->size(), 2u);
  std::shared_ptr<IPlain> plain = ExtractInterface<IPlain>(map);
  std::shared_ptr<IDeclared> declared = ExtractInterface<IDeclared>(map);
  EXPECT_EQ(plain.get(), static_cast<IPlain*>(impl.get()));
  EXPECT_EQ(declared.get(), static_cast<IDeclared*>(impl.get()));
  EXPECT_EQ(ExtractInterface(map, "org.example.IDeclared/1.0"), declared);
  EXPECT_NE(ExtractInterface(map, ""), nullptr) << "empty id: the first entry";
  EXPECT_EQ(ExtractInterface(map, "absent"), nullptr);
  EXPECT_EQ(ExtractInterface<ITemplate<int>>(map), nullptr);
  EXPECT_EQ(ExtractInterface(InterfaceMapConstPtr(), ""), nullptr);
  // An empty factory pointer is refused, not turned into an empty map.
  EXPECT_THROW(MakeInterfaceMap<IPlain>(std::shared_ptr<ServiceFactory>()), ServiceException);
}

}  // namespace
}  // namespace cppmicroservices
