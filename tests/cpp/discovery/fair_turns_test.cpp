// Turns taken in the order asked for, a waiter that is stopped giving up its place, and what
// a forked child finds.
#include "orv/discovery/fair_turns.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orv/base/stop.hpp"
#include "support/in_child.hpp"

namespace orv {
namespace {

using namespace std::chrono_literals;
using orv::testing::trueInChild;

// Whether a thread other than the caller could take the turn now (it is given back after).
bool freeForAnotherThread(FairTurns& turns) {
    return std::async(std::launch::async,
                      [&] {
                          if (!turns.try_lock()) return false;
                          turns.unlock();
                          return true;
                      })
        .get();
}

// Whoever holds the turn, in the order they got it.
struct Order {
    std::mutex mutex;
    std::vector<std::string> names;
    void take(FairTurns& turns, const std::string& name) {
        const std::lock_guard turn(turns);
        const std::lock_guard lock(mutex);
        names.push_back(name);
    }
};

TEST(FairTurns, TurnsGoInTheOrderAskedAndOneJustGivenBackWaitsItsTurn) {
    FairTurns turns;
    Order order;
    turns.lock();
    std::thread b([&] { order.take(turns, "b"); });
    std::this_thread::sleep_for(50ms);  // b lines up first
    std::thread c([&] { order.take(turns, "c"); });
    std::this_thread::sleep_for(50ms);
    turns.unlock();
    order.take(turns, "again");  // behind the two that waited
    b.join();
    c.join();
    EXPECT_EQ(order.names, (std::vector<std::string>{"b", "c", "again"}));
    EXPECT_TRUE(freeForAnotherThread(turns));
}

TEST(FairTurns, AStoppedWaiterGivesUpItsPlace) {
    FairTurns turns;
    turns.lock();
    auto stopped = std::async(std::launch::async, [&] {
        try {
            const std::lock_guard turn(turns);
            return false;
        } catch (const StopRequest&) {
            return true;
        }
    });
    std::this_thread::sleep_for(50ms);
    requestStop();
    EXPECT_TRUE(stopped.get());
    turns.unlock();
    EXPECT_TRUE(freeForAnotherThread(turns));
}

TEST(FairTurns, AForkedChildKeepsOnlyTheTurnAndPlaceOfTheForkingThread) {
    FairTurns turns;
    {
        // Held by another thread, with a third in line: both are gone in the child.
        std::promise<void> release;
        std::thread holder([&] {
            const std::lock_guard turn(turns);
            release.get_future().wait();
        });
        while (freeForAnotherThread(turns)) std::this_thread::sleep_for(1ms);
        std::thread waiter([&] { const std::lock_guard turn(turns); });
        std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(trueInChild([&] { return freeForAnotherThread(turns); }));
        EXPECT_FALSE(freeForAnotherThread(turns));
        release.set_value();
        holder.join();
        waiter.join();
    }
    // Held by the forking thread: still held in the child until it lets go.
    turns.lock();
    EXPECT_TRUE(trueInChild([&] {
        if (freeForAnotherThread(turns)) return false;
        turns.unlock();
        return freeForAnotherThread(turns);
    }));
    turns.unlock();
}

}  // namespace
}  // namespace orv
