/*
 * Checks the process-wide framework slot with real, started frameworks. One test takes it through
 * empty, set and cleared on a single thread; the other sets, clears and reads it from four threads
 * at once. The slot outlives each test, so both empty it before stopping their frameworks.
 */
#include "foundation/cppmicroservices/Framework.h"

#include <thread>
#include <vector>

#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/FrameworkFactory.h>
#include <gtest/gtest.h>

namespace foundation::cppmicroservices {
namespace {

std::shared_ptr<::cppmicroservices::Framework> MakeStarted() {
  auto fw = std::make_shared<::cppmicroservices::Framework>(
      ::cppmicroservices::FrameworkFactory().NewFramework());
  fw->Start();
  return fw;
}

TEST(FrameworkAccessor, EmptyUntilSetAndAfterClear) {
  foundation::cppmicroservices::clearFramework();
  EXPECT_EQ(foundation::cppmicroservices::getFramework(), nullptr);

  auto fw = MakeStarted();
  foundation::cppmicroservices::setFramework(fw);
  auto got = foundation::cppmicroservices::getFramework();
  ASSERT_EQ(got, fw);
  EXPECT_TRUE(got->GetBundleContext());
  EXPECT_EQ(got->GetBundleContext().GetBundle().GetBundleId(), 0);

  foundation::cppmicroservices::clearFramework();
  EXPECT_EQ(foundation::cppmicroservices::getFramework(), nullptr);
  // A handle taken before clearing stays usable.
  EXPECT_TRUE(got->GetBundleContext());
  fw->Stop();
}

TEST(FrameworkAccessor, ConcurrentSetGetAndClear) {
  auto a = MakeStarted();
  auto b = MakeStarted();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // `t` is copied because the loop goes on changing it; `a` and `b` are captured by reference,
    // so they must stay alive until the joins.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if (t == 0) {
          foundation::cppmicroservices::setFramework(i % 2 ? a : b);
        } else if (t == 1 && i % 7 == 0) {
          foundation::cppmicroservices::clearFramework();
        } else {
          auto fw = foundation::cppmicroservices::getFramework();
          // Empty is a valid answer: thread 1 clears at i = 0, 7, 14 and so on, possibly just
          // before this read.
          if (fw) {
            EXPECT_TRUE(fw == a || fw == b);
          }
        }
      }
    });
  }
  for (auto& th : threads) {
    th.join();
  }
  foundation::cppmicroservices::clearFramework();
  a->Stop();
  b->Stop();
}

}  // namespace
}  // namespace foundation::cppmicroservices
