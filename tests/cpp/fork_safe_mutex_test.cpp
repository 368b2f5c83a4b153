// The core's locks in a forked child: what another thread held is free there, what the forking
// thread held it still holds, and lets go of as it would have in the parent.
#include "orv/fork/fork_safe_mutex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "orv/base/stoppable_mutex.hpp"
#include "support/in_child.hpp"

namespace orv {
namespace {

using orv::testing::trueInChild;

// Whether a thread other than the caller could take `mutex` now (and it is free again after).
template <class Mutex>
bool freeForAnotherThread(Mutex& mutex) {
    return std::async(std::launch::async,
                      [&] {
                          if (!mutex.try_lock()) return false;
                          mutex.unlock();
                          return true;
                      })
        .get();
}

// Holds `mutex` on a thread of its own until released.
template <class Mutex>
class HeldElsewhere {
public:
    explicit HeldElsewhere(Mutex& mutex)
        : thread_([this, &mutex] {
              const std::lock_guard hold(mutex);
              taken_.set_value();
              release_.get_future().wait();
          }) {
        taken_.get_future().wait();
    }
    ~HeldElsewhere() {
        release_.set_value();
        thread_.join();
    }

private:
    std::promise<void> taken_, release_;
    std::thread thread_;
};

template <class Mutex>
class ForkedLock : public ::testing::Test {};

using LockKinds = ::testing::Types<ForkSafeMutex, StoppableMutex, StoppableRecursiveMutex>;
TYPED_TEST_SUITE(ForkedLock, LockKinds);

TYPED_TEST(ForkedLock, WhatAnotherThreadHeldIsFreeInTheChildAndStillHeldInTheParent) {
    TypeParam mutex;
    {
        const HeldElsewhere<TypeParam> holder(mutex);
        EXPECT_TRUE(trueInChild([&] {
            if (!mutex.try_lock()) return false;
            mutex.unlock();
            return freeForAnotherThread(mutex);
        }));
        EXPECT_FALSE(freeForAnotherThread(mutex));
    }
    EXPECT_TRUE(freeForAnotherThread(mutex));
}

TYPED_TEST(ForkedLock, WhatTheForkingThreadHeldItHoldsInTheChildUntilItLetsGo) {
    TypeParam mutex;
    const std::lock_guard held(mutex);
    EXPECT_TRUE(trueInChild([&] {
        const bool heldAtFirst = !freeForAnotherThread(mutex);
        mutex.unlock();
        const bool freeAfter = freeForAnotherThread(mutex);
        mutex.lock();  // for the guard the child's thread goes on with
        return heldAtFirst && freeAfter;
    }));
}

TEST(ForkedLock, ARecursiveHoldOfTheForkingThreadKeepsItsDepth) {
    StoppableRecursiveMutex mutex;
    const std::lock_guard outer(mutex);
    const std::lock_guard inner(mutex);
    EXPECT_TRUE(trueInChild([&] {
        mutex.lock();  // taken again at once, as by the holder
        mutex.unlock();
        mutex.unlock();
        const bool heldByOuter = !freeForAnotherThread(mutex);
        mutex.unlock();
        return heldByOuter && freeForAnotherThread(mutex);
    }));
}

// Threads that make and destroy locks until the scope ends, joined however it ends (a failed
// assertion returns early). They allocate nothing once started, and the forks come after they
// started: a sanitizer's allocator is not fork-safe beside threads that allocate, and a child
// would then fail for a reason of its own.
class LockChurn {
public:
    explicit LockChurn(int threads) {
        for (int t = 0; t < threads; ++t) {
            threads_.emplace_back([this] {
                std::optional<StoppableRecursiveMutex> made;
                for (bool first = true; !done_.load(); first = false) {
                    made.emplace();
                    made->lock();
                    made->unlock();
                    made.reset();
                    if (first) ++running_;
                }
            });
        }
        // A thread still starting allocates its own state.
        while (running_.load() < threads) std::this_thread::yield();
    }
    ~LockChurn() {
        done_ = true;
        for (std::thread& t : threads_) t.join();
    }
    LockChurn(const LockChurn&) = delete;
    LockChurn& operator=(const LockChurn&) = delete;

private:
    std::atomic<bool> done_{false};
    std::atomic<int> running_{0};
    std::vector<std::thread> threads_;
};

// Locks made and destroyed on other threads while the process forks: every child finds
// them all as it should, and none of the forks waits for long.
TEST(ForkedLock, LocksMadeAndGoneBesideForksLeaveEveryChildSound) {
    const LockChurn churn(3);
    ForkSafeMutex shared;
    const HeldElsewhere<ForkSafeMutex> holder(shared);
    for (int fork = 0; fork < 30; ++fork) {
        ASSERT_TRUE(trueInChild([&] {
            StoppableMutex fresh;
            const std::lock_guard mine(fresh);
            return freeForAnotherThread(shared);
        })) << "fork "
            << fork;
    }
}

}  // namespace
}  // namespace orv
