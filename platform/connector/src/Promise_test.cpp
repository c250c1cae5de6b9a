#include "connector/Promise.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace connector {
namespace {

using connector::Future;
using connector::Promise;

TEST(Promise, ValueReachesEveryConsumerOperation) {
  Promise<std::unique_ptr<int>> promise;
  Future<std::unique_ptr<int>> future = promise.getFuture();
  EXPECT_TRUE(future.isValid());
  EXPECT_FALSE(future.isReady());
  EXPECT_FALSE(future.waitFor(std::chrono::milliseconds(0)));

  promise.setValue(std::make_unique<int>(42));
  EXPECT_TRUE(future.isReady());
  EXPECT_TRUE(future.waitFor(std::chrono::hours(1)));
  future.wait();
  std::unique_ptr<int> value = future.get();
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(*value, 42);
  EXPECT_EQ(future.get(), nullptr) << "the value was moved out by the first get()";

  EXPECT_THROW(promise.setValue(std::make_unique<int>(1)), std::runtime_error);
  EXPECT_THROW(promise.setException(std::runtime_error("late")), std::runtime_error);
}

TEST(Promise, ExceptionIsRethrownByEachGet) {
  Promise<std::string> promise;
  Future<std::string> future = promise.getFuture();
  promise.setException(std::out_of_range("gone"));
  for (int i = 0; i < 2; ++i) {
    try {
      future.get();
      ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "gone");
    }
  }
}

TEST(Promise, ThenRunsOnResolutionOrAtOnceWhenResolvedAlready) {
  Promise<std::string> promise;
  Future<std::string> future = promise.getFuture();
  std::vector<std::string> seen;
  future.then([&seen](Future<std::string>& f) { seen.push_back("late:" + f.get()); });
  EXPECT_THROW(future.then([](Future<std::string>&) {}), std::logic_error);
  EXPECT_TRUE(seen.empty());

  promise.setValue("v");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "late:v");

  // Resolved already: runs on this thread before then() returns.
  future.then(
      [&seen](Future<std::string>& f) { seen.push_back(f.isReady() ? "now" : "not ready"); });
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], "now");
}

TEST(Promise, DestroyedPendingPromiseClosesTheState) {
  Future<int> future(nullptr);
  {
    Promise<int> promise;
    future = promise.getFuture();
  }
  EXPECT_TRUE(future.isReady());
  try {
    future.get();
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Future closed without a result.");
  }

  Promise<int> source;
  Promise<int> target(std::move(source));
  EXPECT_THROW(source.getFuture(), std::logic_error);  // NOLINT(bugprone-use-after-move)
  target.setValue(7);
}

TEST(Promise, ThreadsWaitingOnOneStateAllSeeTheValue) {
  constexpr int kWaiters = 4;
  constexpr int kRounds = 50;
  for (int round = 0; round < kRounds; ++round) {
    Promise<int> promise;
    std::atomic<int> sum{0};
    std::atomic<int> continuationRuns{0};
    std::vector<std::thread> waiters;
    std::vector<Future<int>> futures;
    for (int i = 0; i < kWaiters; ++i) {
      futures.push_back(promise.getFuture());
    }
    futures[0].then([&continuationRuns](Future<int>&) { ++continuationRuns; });
    for (int i = 0; i < kWaiters; ++i) {
      waiters.emplace_back([&futures, &sum, i] {
        if (i % 2 == 0) {
          futures[i].wait();
        } else {
          while (!futures[i].waitFor(std::chrono::milliseconds(1))) {
          }
        }
        sum += futures[i].get();
      });
    }
    std::thread resolver([&promise, round] { promise.setValue(round); });
    resolver.join();
    for (std::thread& t : waiters) {
      t.join();
    }
    EXPECT_EQ(sum, kWaiters * round);
    EXPECT_EQ(continuationRuns, 1);
  }
}

// The continuation drops the only promise, so the state's last owner goes while it is being
// resolved; the state must still be there for the wake-up that follows the continuation. (The
// wake-up runs in libc, out of AddressSanitizer's sight: the valgrind case of this program's
// CTest entries checks it.)
struct ReleaseCase {
  const char* name;
  void (*resolve)(Promise<int>& promise);
};
// Names the case in test listings, which otherwise show its bytes.
void PrintTo(const ReleaseCase& c, std::ostream* os) {
  *os << c.name;
}

class ContinuationReleasesTheLastPromise : public ::testing::TestWithParam<ReleaseCase> {};

// No weak reference to the state here: with one allocation for the state and its counts, it would
// keep the memory from being freed and hide the fault.
TEST_P(ContinuationReleasesTheLastPromise, StateOutlivesTheWakeUp) {
  auto promise = std::make_unique<Promise<int>>();
  bool ran = false;
  {
    Future<int> future = promise->getFuture();
    future.then([&promise, &ran](Future<int>&) {
      ran = true;
      promise.reset();  // the last promise, and with it the last owner but the resolving call
    });
  }
  Promise<int>* raw = promise.get();

  GetParam().resolve(*raw);

  EXPECT_TRUE(ran);
  EXPECT_EQ(promise, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Resolutions, ContinuationReleasesTheLastPromise,
    ::testing::Values(ReleaseCase{"SetValue", [](Promise<int>& p) { p.setValue(1); }},
                      ReleaseCase{"SetExceptionPointer",
                                  [](Promise<int>& p) {
                                    p.setException(
                                        std::make_exception_ptr(std::runtime_error("x")));
                                  }},
                      ReleaseCase{"SetExceptionObject",
                                  [](Promise<int>& p) { p.setException(std::out_of_range("y")); }}),
    [](const ::testing::TestParamInfo<ReleaseCase>& caseInfo) {
      return std::string(caseInfo.param.name);
    });

}  // namespace
}  // namespace connector
