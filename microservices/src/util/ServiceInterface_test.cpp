/*
 * Checks how service interfaces get their ids and how an interface map leads from an id back to a
 * usable pointer. Small interfaces with plain, templated and declared names supply the cases.
 */
#include "cppmicroservices/ServiceInterface.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "cppmicroservices/ServiceFactory.h"

namespace iid_test {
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
// Two polymorphic bases give the object two subobjects at different addresses, so a map storing
// one address for both would fail the pointer checks.
struct Impl final : IPlain, IDeclared {};
}  // namespace iid_test

// Gives IDeclared a fixed id in place of its type name.
CPPMICROSERVICES_DECLARE_SERVICE_INTERFACE(iid_test::IDeclared, "org.example.IDeclared/1.0")

namespace cppmicroservices {
namespace {

TEST(ServiceInterface, IdentifiersAreDemangledOrDeclared) {
  EXPECT_EQ(us_service_interface_iid<iid_test::IPlain>(), "iid_test::IPlain");
  EXPECT_EQ(us_service_interface_iid<iid_test::ITemplate<int>>(), "iid_test::ITemplate<int>");
  EXPECT_EQ(us_service_interface_iid<iid_test::IDeclared>(), "org.example.IDeclared/1.0");
  EXPECT_EQ(us_service_interface_iid<void>(), "");
  // Equal addresses show that repeated calls return the same string object.
  EXPECT_EQ(&us_service_interface_iid<iid_test::IPlain>(),
            &us_service_interface_iid<iid_test::IPlain>())
      << "computed once";
  // The full name behind std::string depends on the standard library, so only its start is
  // checked.
  EXPECT_EQ(detail::GetDemangledName(typeid(std::string)).find("std::"), 0u);
}

TEST(ServiceInterface, InterfaceMapsPointAtEachInterface) {
  auto impl = std::make_shared<iid_test::Impl>();
  InterfaceMapConstPtr map = MakeInterfaceMap<iid_test::IPlain, iid_test::IDeclared>(impl);
  ASSERT_EQ(map->size(), 2u);
  std::shared_ptr<iid_test::IPlain> plain = ExtractInterface<iid_test::IPlain>(map);
  std::shared_ptr<iid_test::IDeclared> declared = ExtractInterface<iid_test::IDeclared>(map);
  // The cast yields the address of the IPlain part, which the extracted pointer must equal.
  EXPECT_EQ(plain.get(), static_cast<iid_test::IPlain*>(impl.get()));
  EXPECT_EQ(declared.get(), static_cast<iid_test::IDeclared*>(impl.get()));
  EXPECT_EQ(ExtractInterface(map, "org.example.IDeclared/1.0"), declared);
  EXPECT_NE(ExtractInterface(map, ""), nullptr) << "empty id: the first entry";
  EXPECT_EQ(ExtractInterface(map, "absent"), nullptr);
  EXPECT_EQ(ExtractInterface<iid_test::ITemplate<int>>(map), nullptr);
  // A null map gives a null result even for the empty id, while a null factory is refused with an
  // exception.
  EXPECT_EQ(ExtractInterface(InterfaceMapConstPtr(), ""), nullptr);
  EXPECT_THROW(MakeInterfaceMap<iid_test::IPlain>(std::shared_ptr<ServiceFactory>()),
               ServiceException);
}

}  // namespace
}  // namespace cppmicroservices
