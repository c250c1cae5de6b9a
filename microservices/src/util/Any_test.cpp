#include "cppmicroservices/Any.h"
#include "cppmicroservices/AnyMap.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace cppmicroservices {
namespace {

TEST(Any, CastsCheckTheExactType) {
  Any a = 7;
  EXPECT_EQ(any_cast<int>(a), 7);
  EXPECT_EQ(any_cast<long>(&a), nullptr);
  EXPECT_THROW(any_cast<long>(a), BadAnyCastException);
  EXPECT_THROW(ref_any_cast<std::string>(a), BadAnyCastException);
  try {
    any_cast<std::string>(a);
    FAIL();
  } catch (BadAnyCastException const& e) {
    std::string const what = e.what();
    EXPECT_NE(what.find("int"), std::string::npos) << what;
  }
  Any empty;
  EXPECT_TRUE(empty.Empty());
  EXPECT_EQ(empty.Type(), typeid(void));
}

}  // namespace
}  // namespace cppmicroservices
