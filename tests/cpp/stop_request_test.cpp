// The stop seam: a C++ host's stop request and a host check end the core's waits, a task
// pool's and a wait for a lock another thread holds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "orv/base/clock.hpp"
#include "orv/base/stop.hpp"
#include "orv/base/stoppable_mutex.hpp"
#include "orv/discovery/task_pool.hpp"

namespace orv {
namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Answers "stop" from its n-th question on; counts the questions.
class CountingCheck : public StopCheck {
public:
    explicit CountingCheck(int stopAt) : stopAt_(stopAt) {}
    void check() override {
        if (++asked >= stopAt_)
            throw StopRequest(std::make_exception_ptr(std::logic_error("host")));
    }
    int asked = 0;

private:
    int stopAt_;
};

struct HostCheck {
    explicit HostCheck(std::shared_ptr<StopCheck> check) { setStopCheck(std::move(check)); }
    ~HostCheck() { setStopCheck(nullptr); }
};

TEST(StopRequest, IsNoFailureTheCoresHandlersCatch) {
    // Every failure handler of the core catches std::exception: a stop must pass them all.
    const auto handled = [] {
        try {
            throw StopRequest();
        } catch (const std::exception&) {
            return true;
        } catch (const StopRequest&) {
            return false;
        }
    };
    EXPECT_FALSE(handled());
}

TEST(StopRequest, ARequestEndsALongSleepWithinASliceAndIsTakenOnce) {
    SystemClock clock;
    requestStop();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(clock.sleep(30.0), StopRequest);
    EXPECT_LT(secondsSince(start), 2 * kStopCheckSeconds);
    // Taken by the stop it caused: the next wait runs to its end.
    EXPECT_NO_THROW(clock.sleep(0.3));
    EXPECT_NO_THROW(checkStop());
}

TEST(StopRequest, APauseShorterThanASliceAsksNothing) {
    auto check = std::make_shared<CountingCheck>(1);
    HostCheck installed(check);
    SystemClock().sleep(0.05);
    EXPECT_EQ(check->asked, 0);
}

TEST(StopRequest, TheHostsAnswerCarriesItsOwnError) {
    auto check = std::make_shared<CountingCheck>(3);
    HostCheck installed(check);
    const auto start = std::chrono::steady_clock::now();
    try {
        SystemClock().sleep(30.0);
        FAIL() << "the wait ran to its end";
    } catch (const StopRequest& stop) {
        ASSERT_TRUE(stop.hostError());
        EXPECT_THROW(std::rethrow_exception(stop.hostError()), std::logic_error);
    }
    EXPECT_EQ(check->asked, 3);
    EXPECT_LT(secondsSince(start), 4 * kStopCheckSeconds);
}

TEST(StopRequest, StopPointsAskTheHostOnlyNowAndThen) {
    auto check = std::make_shared<CountingCheck>(1000000);
    HostCheck installed(check);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 100000; ++i) stopPoint();
    // A fast loop pays for the question about ten times a second, not on every turn.
    EXPECT_LE(check->asked, 2 + static_cast<int>(secondsSince(start) * 10));
    requestStop();
    EXPECT_THROW(stopPoint(), StopRequest);  // a request is seen at every point
}

TEST(StopRequest, AStopCancelsATaskPoolAndIsThrownOnceItsTasksEnd) {
    auto check = std::make_shared<CountingCheck>(2);  // the caller's second question stops
    HostCheck installed(check);
    std::atomic<int> begun{0};
    const std::function<RetType()> listen = [&] {
        ++begun;
        const auto start = std::chrono::steady_clock::now();
        while (!taskCancelled() && secondsSince(start) < 30.0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return RetType();
    };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(runTasks(std::vector<std::function<RetType()>>(8, listen), 2), StopRequest);
    EXPECT_LT(secondsSince(start), 4 * kStopCheckSeconds);
    EXPECT_EQ(begun.load(), 2);     // the tasks not begun never ran
    EXPECT_FALSE(taskCancelled());  // asked outside a pool
}

TEST(StopRequest, AStopATaskKeptIsThrownToThePoolsCallerNotLeftOnTheWorker) {
    // A task that met the stop where it could not throw it (the host's code run where a lock
    // was let go) and returned: the worker has no caller of its own to throw it to.
    const std::function<RetType()> keeps = [] {
        keepStop(StopRequest(std::make_exception_ptr(std::logic_error("raised by the host"))));
        return RetType();
    };
    try {
        runTasks({keeps}, 1);
        FAIL() << "the kept stop was lost with the worker";
    } catch (const StopRequest& stop) {
        EXPECT_THROW(std::rethrow_exception(stop.hostError()), std::logic_error);
    }
    EXPECT_FALSE(hasKeptStop());  // nothing left on the caller's thread for a later call
}

template <class Mutex>
class StoppableLock : public ::testing::Test {};
using LockKinds = ::testing::Types<StoppableMutex, StoppableRecursiveMutex>;
TYPED_TEST_SUITE(StoppableLock, LockKinds);

TYPED_TEST(StoppableLock, AStopEndsTheWaitForAnotherThreadsHoldAndLeavesTheHolderAlone) {
    TypeParam mutex;
    std::promise<void> held;
    std::promise<void> release;
    int holderWrites = 0;
    std::thread holder([&] {
        const std::lock_guard hold(mutex);
        held.set_value();
        release.get_future().wait_for(std::chrono::seconds(30));
        ++holderWrites;  // still inside its hold: nothing took the lock from it
    });
    held.get_future().wait();

    auto check = std::make_shared<CountingCheck>(2);
    HostCheck installed(check);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(mutex.lock(), StopRequest);
    EXPECT_LT(secondsSince(start), 4 * kStopCheckSeconds);
    EXPECT_EQ(check->asked, 2);

    release.set_value();
    holder.join();
    EXPECT_EQ(holderWrites, 1);
    // A free lock is taken at once, with no question to the host.
    {
        const std::lock_guard hold(mutex);
        EXPECT_EQ(holderWrites, 1);
    }
    EXPECT_EQ(check->asked, 2);
}

TEST(StoppableLock, TheThreadThatHoldsARecursiveOneTakesItAgainWithoutAQuestion) {
    auto check = std::make_shared<CountingCheck>(1);
    HostCheck installed(check);
    StoppableRecursiveMutex mutex;
    const std::lock_guard outer(mutex);
    const std::lock_guard inner(mutex);
    EXPECT_EQ(check->asked, 0);
}

}  // namespace
}  // namespace orv
