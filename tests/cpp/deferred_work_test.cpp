// Work for the host made under a lock of the core waits until the thread holds none; work that
// a running piece's own calls of the core make runs before those calls return to it, and a
// stop of the user's ends the hand-over, the rest told so.
#include "orv/lock_handover/deferred_work.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "orv/fork/fork_safe_mutex.hpp"
#include "orv/lock_handover/held_locks.hpp"

namespace orv {
namespace {

using deferred_work::Delivery;

struct UsersStop {};

// What the host saw: each piece as it ran ("name" or "name:dropped"), and the reports after a
// stop.
std::vector<std::string> seen;
int stopReports = 0;

bool runPiece(deferred_work::Work& work, Delivery delivery) noexcept {
    try {
        work(delivery);
        return false;
    } catch (const UsersStop&) {
        return true;
    }
}

void reportStop() noexcept { ++stopReports; }

// Installs the test's host for one test, and takes it away after.
class DeferredWork : public ::testing::Test {
protected:
    void SetUp() override {
        seen.clear();
        stopReports = 0;
        deferred_work::install({&runPiece, &reportStop});
    }
    void TearDown() override { deferred_work::install({}); }

    // Work named `name` made under a lock of the core, as a log record is; `then` is what it
    // does when it runs.
    static void makeUnderLock(std::string name, std::function<void()> then = {}) {
        ForkSafeMutex lock;
        const std::lock_guard held(lock);
        deferred_work::queue([name = std::move(name), then = std::move(then)](Delivery d) {
            seen.push_back(d == Delivery::Now ? name : name + ":dropped");
            if (d == Delivery::Now && then) then();
        });
    }
};

// Whether another thread could take `lock` now.
bool takenElsewhere(ForkSafeMutex& lock) {
    return !std::async(std::launch::async, [&] {
                std::unique_lock other(lock, std::try_to_lock);
                return other.owns_lock();
            }).get();
}

TEST_F(DeferredWork, RunsAtTheUnlockThatLetsGoOfTheLastLockWithTheLockFree) {
    ForkSafeMutex outer;
    ForkSafeMutex inner;
    bool freeWhenRun = false;
    {
        const std::lock_guard a(outer);
        {
            const std::lock_guard b(inner);
            deferred_work::queue([&](Delivery) {
                freeWhenRun = held_locks::count() == 0 && !takenElsewhere(outer);
            });
            EXPECT_TRUE(deferred_work::mustWait());
        }
        EXPECT_TRUE(deferred_work::hasWaiting());
    }
    EXPECT_FALSE(deferred_work::hasWaiting());
    EXPECT_TRUE(freeWhenRun);
}

// A handler that calls the library: what that call makes reaches the host inside the call,
// where the handler's guard still stands, and in the order plain code would have made it.
TEST_F(DeferredWork, WorkAPiecesOwnCallsMakeRunsBeforeTheCallsReturn) {
    ForkSafeMutex outer;
    {
        const std::lock_guard a(outer);
        deferred_work::queue([](Delivery) {
            seen.push_back("first");
            makeUnderLock("first's call", [] { makeUnderLock("nested call"); });
            seen.push_back("first returns");
        });
        deferred_work::queue([](Delivery) { seen.push_back("second"); });
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "first's call", "nested call",
                                              "first returns", "second"}));
}

// Outside any lock, a running piece's own work no longer waits behind the rest of the run.
TEST_F(DeferredWork, APieceOfWorkMadeOutsideALockInsideARunDoesNotWait) {
    bool waited = true;
    makeUnderLock("outer", [&] { waited = deferred_work::mustWait(); });
    EXPECT_FALSE(waited);
}

// A stop raised by one piece (wherever it is nested) ends the hand-over: what remains of the
// run is handed over as dropped, and the host hears of it once, after the run.
TEST_F(DeferredWork, AStopEndsTheHandOverAndTheRestIsToldSo) {
    struct Case {
        const char* name;
        std::function<void()> first;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"the stop in a piece", [] { throw UsersStop{}; }, {"a", "b:dropped", "c:dropped"}},
        {"the stop in a piece its call made",
         [] {
             makeUnderLock("a's call", [] { throw UsersStop{}; });
             throw UsersStop{};  // as the stop kept there goes off where the call returns
         },
         {"a", "a's call", "b:dropped", "c:dropped"}},
        {"no stop", [] {}, {"a", "b", "c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seen.clear();
        stopReports = 0;
        ForkSafeMutex outer;
        {
            const std::lock_guard a(outer);
            for (const char* name : {"a", "b", "c"}) {
                deferred_work::queue([name, &c](Delivery d) {
                    seen.push_back(d == Delivery::Now ? name : std::string(name) + ":dropped");
                    if (d == Delivery::Now && std::string(name) == "a") c.first();
                });
            }
        }
        EXPECT_EQ(seen, c.expected);
        EXPECT_EQ(stopReports > 0, c.expected.back() == "c:dropped");
        EXPECT_FALSE(deferred_work::hasWaiting());
    }
}

// In a child forked on the thread, what waited is the parent's: the child runs only its own.
TEST_F(DeferredWork, AChildRunsOnlyTheWorkItMadeItself) {
    ForkSafeMutex outer;
    {
        const std::lock_guard a(outer);
        deferred_work::queue([](Delivery) { seen.push_back("parent's"); });
        deferred_work::leaveToParent();  // what the fork step does in the child
        deferred_work::queue([](Delivery) { seen.push_back("child's"); });
    }
    EXPECT_EQ(seen, std::vector<std::string>{"child's"});
}

}  // namespace
}  // namespace orv
