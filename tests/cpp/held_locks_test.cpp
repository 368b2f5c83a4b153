// The host's code runs under no lock of the core: order locks are let go around it and taken
// back after, and a host call under a lock that stays is a fault the check reports (the work
// for the host that waits until the thread holds no lock: deferred_work_test.cpp).
#include "orv/lock_handover/held_locks.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "orv/base/order_mutex.hpp"
#include "orv/base/stop.hpp"
#include "orv/fork/fork_safe_mutex.hpp"
#include "orv/service/operation_lock.hpp"

namespace orv {
namespace {

using held_locks::HostCode;

// Whether another thread could take `lock` now.
template <class Lock>
bool freeElsewhere(Lock& lock) {
    return std::async(std::launch::async,
                      [&] {
                          std::unique_lock other(lock, std::try_to_lock);
                          return other.owns_lock();
                      })
        .get();
}

TEST(HeldLocks, EachLockCountsOnceForTheThreadHoldingItWhateverItsDepth) {
    ForkSafe<std::recursive_mutex> recursive;
    ForkSafeMutex plain;
    EXPECT_EQ(held_locks::count(), 0u);
    {
        const std::lock_guard a(recursive);
        const std::lock_guard again(recursive);
        const std::lock_guard b(plain);
        EXPECT_EQ(held_locks::count(), 2u);
        EXPECT_TRUE(held_locks::holdsLockThatStays());
        EXPECT_EQ(std::async(std::launch::async, [] { return held_locks::count(); }).get(), 0u);
    }
    EXPECT_EQ(held_locks::count(), 0u);
}

// The host's code runs with the order locks let go, so another thread (one the host waits
// for) takes them meanwhile; they are taken back after, in their order and at their depth.
TEST(HeldLocks, OrderLocksAreLetGoWhileTheHostRunsAndTakenBackAsTheyWere) {
    OrderMutex first;
    OrderMutex second;
    std::unique_lock a(first);
    std::unique_lock deeper(first);
    std::unique_lock b(second);
    EXPECT_FALSE(held_locks::holdsLockThatStays());
    {
        const HostCode host;
        EXPECT_TRUE(host.letGo());
        EXPECT_EQ(held_locks::count(), 0u);
        EXPECT_TRUE(freeElsewhere(first));
        EXPECT_TRUE(freeElsewhere(second));
    }
    EXPECT_EQ(held_locks::count(), 2u);
    EXPECT_FALSE(freeElsewhere(first));
    EXPECT_FALSE(freeElsewhere(second));
    b.unlock();
    deeper.unlock();
    EXPECT_FALSE(freeElsewhere(first));  // still held once
    a.unlock();
    EXPECT_TRUE(freeElsewhere(first));
}

TEST(HeldLocks, TakingBackWaitsForAnotherThreadsTurnAndKeepsAStopMetMeanwhile) {
    OrderMutex order;
    std::unique_lock mine(order);
    std::promise<void> taken;
    std::promise<void> release;
    std::thread other;
    {
        HostCode host;
        other = std::thread([&] {
            const std::lock_guard turn(order);
            taken.set_value();
            release.get_future().wait();
        });
        taken.get_future().wait();
        requestStop();
        std::thread releaser([&] {
            std::this_thread::sleep_for(std::chrono::duration<double>(2 * kStopCheckSeconds));
            release.set_value();
        });
        host.takeBack();  // waits out the other turn; the stop does not end it
        releaser.join();
    }
    other.join();
    EXPECT_FALSE(freeElsewhere(order));
    EXPECT_TRUE(hasKeptStop());
    EXPECT_THROW(checkStop(), StopRequest);
    EXPECT_FALSE(hasKeptStop());
}

// Links stand in as empty pointers sharing the ownership of a token, compared by it.
template <class A, class B>
bool sameOwner(const std::shared_ptr<A>& a, const std::shared_ptr<B>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

TEST(HeldLocks, AnOperationKeepsTheLinkItStartedWithWhileItsLockIsLetGo) {
    auto started = std::make_shared<int>(1);
    auto published = std::make_shared<int>(2);
    OperationLock operation(std::shared_ptr<DeviceLink>(started, nullptr));
    std::shared_ptr<DeviceLink> seen;
    {
        const std::lock_guard op(operation);
        {
            const HostCode host;
            std::async(std::launch::async, [&] {
                operation.publish(std::shared_ptr<DeviceLink>(published, nullptr));
                const std::lock_guard another(operation);  // another operation runs meanwhile
                seen = operation.link();
            }).get();
        }
        EXPECT_TRUE(sameOwner(operation.link(), started));
    }
    EXPECT_TRUE(sameOwner(seen, published));
    EXPECT_TRUE(sameOwner(operation.link(), published));
}

TEST(HeldLocksDeathTest, TheHostCalledUnderALockThatStaysIsAFault) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_TRUE(held_locks::checking());
    EXPECT_DEATH(
        {
            ForkSafeMutex state;
            OrderMutex order;
            const std::lock_guard a(order);
            const std::lock_guard b(state);
            const HostCode host;
        },
        "host's code was entered while this thread holds a lock");
    // Marked as the platform's own call, it runs under the locks, which stay held.
    ForkSafeMutex state;
    const std::lock_guard b(state);
    const held_locks::PlatformCall platform("a test's stand-in for the platform");
    const HostCode host;
    EXPECT_FALSE(host.letGo());
    EXPECT_EQ(held_locks::count(), 1u);
}

// A link's wait is the platform's call, yet the host's signal handlers it may run are the
// host's code: under a lock that stays they are the fault, under order locks alone they are not.
TEST(HeldLocksDeathTest, SignalHandlersUnderALockThatStaysAreAFaultInsidePlatformCallsToo) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_TRUE(held_locks::checking());
    EXPECT_DEATH(
        {
            ForkSafeMutex state;
            const std::lock_guard b(state);
            const held_locks::PlatformCall platform("a test's stand-in for a link's wait");
            held_locks::checkRunningSignalHandlers();
        },
        "host's code was entered while this thread holds a lock");
    OrderMutex order;
    const std::lock_guard a(order);
    const held_locks::PlatformCall platform("a test's stand-in for a link's wait");
    held_locks::checkRunningSignalHandlers();
    EXPECT_EQ(held_locks::count(), 1u);
}

}  // namespace
}  // namespace orv
