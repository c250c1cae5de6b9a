// Runs in a process of its own: the environment is read once, at the first use of the mask.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "foundation/log/basic_diagnostic_logger.h"
#include "foundation/log/severity_mask.h"

namespace foundation::log {
namespace {

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

TEST(SeverityMaskEnvironment, ReadOnceAndUnknownNamesReportedOnce) {
  ASSERT_EQ(setenv("QZ_LOG_MASK", "debug,nonsense,error", 1), 0);
  ::testing::internal::CaptureStderr();
  const std::uint32_t first = process_mask();
  basic_diagnostic_logger<char> a("a");
  basic_diagnostic_logger<char> b("b");
  ASSERT_EQ(setenv("QZ_LOG_MASK", "warning", 1), 0);  // too late: already read
  const std::uint32_t again = process_mask();
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(first, severity::debug | severity::error);
  EXPECT_EQ(again, first);
  EXPECT_EQ(a.mask(), first);
  EXPECT_EQ(b.mask(), first);
  EXPECT_EQ(count(err, "nonsense"), 1u) << err;
}

}  // namespace
}  // namespace foundation::log
