#include "FrameworkHost.h"

#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace {

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// What the user reads when the runtime cannot be loaded: the runtime's file and the library
// that is missing, each once, and none of the framework's own repetitions (": Success").
TEST(FrameworkHost, ARuntimeThatCannotBeLoadedIsNamedWithItsMissingLibrary) {
  std::ostringstream problems;
  try {
    connector::host::FrameworkHost host(QZ_TEST_NEEDS_ABSENT, {}, problems);
    FAIL() << "the runtime started";
  } catch (const connector::host::HostUsageError& e) {
    FAIL() << "reported as a usage error: " << e.what();
  } catch (const std::runtime_error& e) {
    const std::string what = e.what();
    EXPECT_EQ(occurrences(what, QZ_TEST_NEEDS_ABSENT), 1u) << what;
    EXPECT_EQ(occurrences(what, "libqz_host_test_absent.so"), 1u) << what;
    EXPECT_EQ(what.find("Success"), std::string::npos) << what;
    EXPECT_EQ(what.rfind("cannot start the Declarative Services runtime from ", 0), 0u) << what;
  }
  EXPECT_EQ(problems.str(), "");
}

}  // namespace
