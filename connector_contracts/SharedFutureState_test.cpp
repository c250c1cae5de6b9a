/*
 * Tests of the shared state behind futures and promises: how it resolves, refuses, closes, runs
 * its continuation and frees what it holds. Results go in through a promise, through
 * makeFailedFuture or straight into the state, and come out through futures; FutureAccess opens
 * the state itself so that its guarded fields can be checked too. Counters in the helper message
 * and continuation show when each is destroyed, so they must outlive the states that hold those
 * objects. The last test adds waiting threads to a continuation that throws.
 */
#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "connector/Address.h"
#include "connector/Context.h"
#include "connector/Future.h"
#include "connector/Message.h"
#include "connector/Promise.h"
#include "connector/ServiceProvider.h"

namespace connector::detail {
namespace {

using connector::Future;
using connector::Message;
using connector::detail::FutureAccess;
using connector::detail::FutureStatus;
using Reply = std::unique_ptr<Message>;
using State = connector::detail::SharedFutureState<Reply>;

// Counts its destructions, so that a test can see who deletes it.
class CountedMessage final : public Message {
 public:
  explicit CountedMessage(std::atomic<int>& counter) : destroyed(counter) {}
  ~CountedMessage() override { ++destroyed; }
  // Message requires this override; the tests only create and destroy messages, so it answers with
  // a failed future.
  Future<Reply> deliverTo(std::shared_ptr<connector::ServiceProvider>, Reply&&,
                          connector::Address&&, std::shared_ptr<connector::Context>&&) override {
    return connector::makeFailedFuture<Reply>(std::logic_error("not deliverable"));
  }

 private:
  std::atomic<int>& destroyed;
};

// A snapshot of the state's guarded fields, read under its lock.
struct Snapshot {
  FutureStatus status;
  bool hasContinuation;
  std::uint16_t flags;
};

// Takes the state's mutex itself, so the caller must not hold it. The fields are copied out
// together and can be compared after the lock is gone.
Snapshot inspect(State& state) {
  std::lock_guard<std::mutex> hold(state.mutex);
  return {state.status, state.continuation != nullptr, state.continuationFlags};
}

// `error` must not be null. The text is copied before the caught exception goes out of scope;
// anything not derived from std::exception passes through to the caller.
std::string exceptionText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  }
}

// Counts calls and destructions of a continuation.
struct ContinuationProbe {
  std::atomic<int> calls{0};
  std::atomic<int> destroyed{0};
  // Only an address to compare; it does not keep the state alive.
  State* seenState = nullptr;
  bool seenReady = false;
  std::string seenText;
};

// Copies share one guard, so `destroyed` counts the destruction of the last copy.
struct ProbeContinuation {
  explicit ProbeContinuation(ContinuationProbe* p) : probe(p) {}
  ContinuationProbe* probe;
  struct OnDestroy {
    explicit OnDestroy(ContinuationProbe* p) : probe(p) {}
    ~OnDestroy() { ++probe->destroyed; }
    ContinuationProbe* probe;
  };
  // Built from `probe`, so it must stay declared after it: members are initialised in declaration
  // order.
  std::shared_ptr<OnDestroy> guard = std::make_shared<OnDestroy>(probe);

  void operator()(Future<Reply>& resolved) const {
    ++probe->calls;
    probe->seenState = FutureAccess::state(resolved).get();
    probe->seenReady = resolved.isReady() && resolved.isValid();
    try {
      // Can lock the state's mutex because signalResolved releases it before the call, and does
      // not block because the result is already stored. Catching here keeps the stored exception
      // from reaching the resolver as if the continuation had failed.
      resolved.get();
    } catch (const std::exception& e) {
      probe->seenText = e.what();
    }
  }
};

TEST(FailedFuture, IsResolvedWithACopyOfTheExceptionOfItsStaticType) {
  Future<Reply> future = connector::makeFailedFuture<Reply>(std::invalid_argument("bad input"));
  EXPECT_TRUE(future.isValid());
  EXPECT_TRUE(future.isReady());
  // A plain reference, not another shared_ptr, so the use count checked below stays at the one
  // owner inside `future`.
  State& state = *FutureAccess::state(future);
  Snapshot s = inspect(state);
  EXPECT_EQ(s.status, FutureStatus::HasException);
  EXPECT_FALSE(s.hasContinuation);
  EXPECT_EQ(FutureAccess::state(future).use_count(), 1) << "no hidden owner of the state";
  EXPECT_THROW(future.get(), std::invalid_argument);
  try {
    // get() rethrows the stored exception without consuming it, so a second call finds it again.
    future.get();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "bad input");
  }
}

TEST(FailedFuture, SecondResolutionIsRefusedAndTheFirstExceptionKept) {
  Future<Reply> future = connector::makeFailedFuture<Reply>(std::runtime_error("first"));
  State& state = *FutureAccess::state(future);
  try {
    state.setException(std::make_exception_ptr(std::runtime_error("second")));
    ADD_FAILURE() << "second resolution accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Promise already resolved.");
  }
  // setException throws while it holds the lock, which unwinding must release.
  ASSERT_TRUE(state.mutex.try_lock()) << "mutex left locked";
  state.mutex.unlock();
  // With HasException, `result` points to a heap-allocated std::exception_ptr, hence the cast.
  EXPECT_EQ(exceptionText(*static_cast<std::exception_ptr*>(state.result)), "first");
}

TEST(FutureState, ContinuationRunsOnceWithAFutureOfTheSameStateAndIsDropped) {
  ContinuationProbe probe;
  connector::Promise<Reply> promise;
  Future<Reply> future = promise.getFuture();
  std::shared_ptr<State> state = FutureAccess::state(future);
  // The state is still Pending, so then() stores the continuation instead of running it at once.
  future.then(ProbeContinuation(&probe));
  Snapshot attached = inspect(*state);
  EXPECT_TRUE(attached.hasContinuation);
  EXPECT_NE(attached.flags, 0);
  EXPECT_EQ(probe.calls, 0);

  // Runs the continuation on this thread before returning, so the checks below need no waiting.
  promise.setException(std::runtime_error("boom"));
  EXPECT_EQ(probe.calls, 1);
  EXPECT_EQ(probe.destroyed, 1) << "taken continuation destroyed after its call";
  EXPECT_EQ(probe.seenState, state.get());
  EXPECT_TRUE(probe.seenReady);
  EXPECT_EQ(probe.seenText, "boom");
  Snapshot after = inspect(*state);
  EXPECT_EQ(after.status, FutureStatus::HasException);
  EXPECT_FALSE(after.hasContinuation);
  EXPECT_EQ(after.flags, 0);

  EXPECT_THROW(promise.setException(std::runtime_error("again")), std::runtime_error);
  EXPECT_EQ(probe.calls, 1);
}

TEST(FutureState, ClosedStateIgnoresResolutionAndKeepsItsContinuationUncalled) {
  ContinuationProbe probe;
  {
    connector::Promise<Reply> promise;
    Future<Reply> future = promise.getFuture();
    State& state = *FutureAccess::state(future);
    future.then(ProbeContinuation(&probe));
    EXPECT_TRUE(promise.close());
    EXPECT_FALSE(promise.close());
    // Closed differs from resolved here: setException returns silently instead of throwing.
    EXPECT_NO_THROW(state.setException(std::make_exception_ptr(std::runtime_error("late"))));
    std::atomic<int> destroyed{0};
    EXPECT_NO_THROW(promise.setValue(std::make_unique<CountedMessage>(destroyed)));
    EXPECT_EQ(destroyed, 1) << "a value refused by a closed state is not leaked";
    EXPECT_EQ(inspect(state).status, FutureStatus::Closed);
    EXPECT_TRUE(future.isReady());
    EXPECT_THROW(future.get(), std::runtime_error);
    EXPECT_EQ(probe.calls, 0);
    // The closed state still owns the continuation; it goes only with the last future or promise,
    // at the end of this block.
    EXPECT_EQ(probe.destroyed, 0);
  }
  EXPECT_EQ(probe.calls, 0) << "destroying the state must not call its continuation";
  EXPECT_EQ(probe.destroyed, 1);
}

TEST(FutureState, DestroyingAStateDeletesItsHeldMessage) {
  // Counts over both blocks: 1 once the first state is gone, still 1 after the second, and 2 when
  // `taken` is reset.
  std::atomic<int> destroyed{0};
  {
    connector::Promise<Reply> promise;
    Future<Reply> future = promise.getFuture();
    promise.setValue(std::make_unique<CountedMessage>(destroyed));
    EXPECT_EQ(inspect(*FutureAccess::state(future)).status, FutureStatus::HasValue);
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);

  // Taken by get(), the message belongs to the caller; the state frees only its empty holder.
  Reply taken;
  {
    connector::Promise<Reply> promise;
    Future<Reply> future = promise.getFuture();
    promise.setValue(std::make_unique<CountedMessage>(destroyed));
    taken = future.get();
  }
  EXPECT_EQ(destroyed, 1);
  taken.reset();
  EXPECT_EQ(destroyed, 2);
}

TEST(FutureState, FutureValidFlagFollowsItsState) {
  Future<Reply> future = connector::makeFailedFuture<Reply>(std::runtime_error("x"));
  Future<Reply> moved(std::move(future));
  EXPECT_FALSE(future.isValid());  // NOLINT(bugprone-use-after-move): checking the moved-from state
  EXPECT_TRUE(moved.isValid());
  // The move left `future` with a null state, so wait() throws before it touches any mutex.
  EXPECT_THROW(future.wait(), std::logic_error);
  EXPECT_FALSE(Future<Reply>(nullptr).isValid());
}

// A throwing continuation must not leave waiters asleep: its exception reaches the resolver, the
// result stays stored, and every waiter returns.
TEST(FutureState, WaitersWakeWhenTheContinuationThrows) {
  // Repeated because the timing varies: a waiter may be asleep when the result arrives or may call
  // wait() only afterwards, and must return either way.
  constexpr int kRounds = 50;
  constexpr int kWaiters = 3;
  for (int round = 0; round < kRounds; ++round) {
    connector::Promise<Reply> promise;
    std::vector<Future<Reply>> futures;
    for (int i = 0; i < kWaiters; ++i) {
      // One future per waiter, all of one state, since a single future object is for one thread at
      // a time.
      futures.push_back(promise.getFuture());
    }
    std::atomic<int> calls{0};
    futures.front().then([&calls](Future<Reply>&) {
      ++calls;
      throw std::logic_error("continuation failed");
    });
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
      // `i` is captured by value because the loop changes it; `futures` is shared by reference and
      // must not grow while the threads run.
      waiters.emplace_back([&futures, &woken, i] {
        futures[i].wait();
        ++woken;
      });
    }
    // The exception must be caught here so that the joins are reached; destroying a joinable
    // std::thread ends the program.
    try {
      promise.setException(std::runtime_error("result"));
      ADD_FAILURE() << "continuation exception swallowed";
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), "continuation failed");
    }
    for (std::thread& t : waiters) {
      // Hangs if a waiter was never woken. After the joins `woken` is final and no thread still
      // refers to this round's locals.
      t.join();
    }
    EXPECT_EQ(woken, kWaiters);
    EXPECT_EQ(calls, 1);
    // The status was set and the continuation moved out before the call, so the throw undoes
    // neither.
    Snapshot s = inspect(*FutureAccess::state(futures.front()));
    EXPECT_EQ(s.status, FutureStatus::HasException);
    EXPECT_FALSE(s.hasContinuation);
  }
}

}  // namespace
}  // namespace connector::detail
