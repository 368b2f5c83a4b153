// Turns of a network namespace's line: first come first served across threads and processes,
// a turn that moves on whatever becomes of its holder (killed, or its children and programs
// still running), a holder that keeps it too long named, and waits that end when asked.
#include "orv/discovery/scan_turn.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "orv/base/clock.hpp"
#include "orv/base/stop.hpp"
#include "orv/discovery/in_turn.hpp"
#include "support/in_child.hpp"

namespace orv {
namespace {

using namespace std::chrono_literals;
using Outcome = ScanTurn::Outcome;

std::string freshName() {
    static std::atomic<int> count{0};
    return fmt::format("orvcore-test-turn-{}-{}", ::getpid(), count++);
}

bool never() { return false; }

double now() { return SystemClock().monotonic(); }

// A process that takes the turn, runs `meanwhile` (which may fork or start a program), tells
// the test through a pipe, then waits to be killed. Returns its id once it holds the turn.
pid_t holderProcess(
    const std::string& name, const std::function<void()>& meanwhile = [] {}) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(20);
        ::close(ready[0]);
        ScanTurn turn(name);
        if (turn.take(5, never) != Outcome::Held) ::_exit(1);
        meanwhile();
        (void)!::write(ready[1], "x", 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    const bool told = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    return told ? pid : -1;
}

void killAndReap(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

Outcome takeAndRelease(const std::string& name, double bound) {
    ScanTurn turn(name);
    const Outcome outcome = turn.take(bound, never);
    turn.release();
    return outcome;
}

// Who got the turn, in the order they got it; a process tells its name through a pipe.
struct Order {
    std::mutex mutex;
    std::vector<std::string> names;
    void add(const std::string& name) {
        const std::lock_guard lock(mutex);
        names.push_back(name);
    }
};

TEST(ScanTurn, TurnsGoInTheOrderAskedAcrossThreadsAndProcesses) {
    const std::string name = freshName();
    Order order;
    ScanTurn mine(name);
    ASSERT_EQ(mine.take(5, never), Outcome::Held);
    auto inThread = [&](const std::string& who) {
        return std::thread([&, who] {
            ScanTurn turn(name);
            if (turn.take(5, never) == Outcome::Held) order.add(who);
            std::this_thread::sleep_for(20ms);
        });
    };
    std::thread b = inThread("b");
    std::this_thread::sleep_for(100ms);
    int told[2];
    ASSERT_EQ(::pipe(told), 0);
    const pid_t c = ::fork();
    if (c == 0) {
        ::alarm(10);
        ScanTurn turn(name);
        if (turn.take(5, never) == Outcome::Held) (void)!::write(told[1], "c", 1);
        std::this_thread::sleep_for(20ms);
        turn.release();  // handed on: a holder's death would let the line form anew
        ::_exit(0);
    }
    std::thread readC([&] {
        char byte = 0;
        if (::read(told[0], &byte, 1) == 1) order.add("c");
    });
    std::this_thread::sleep_for(100ms);
    std::thread d = inThread("d");
    std::this_thread::sleep_for(100ms);
    mine.release();
    ASSERT_EQ(mine.take(5, never), Outcome::Held);  // behind the three that waited
    order.add("again");
    mine.release();
    for (std::thread* t : {&b, &d, &readC}) t->join();
    ::waitpid(c, nullptr, 0);
    ::close(told[0]);
    ::close(told[1]);
    EXPECT_EQ(order.names, (std::vector<std::string>{"b", "c", "d", "again"}));
}

// The holder made a process while it held the turn and was then killed: what it made, still
// running, must not keep the turn from everyone else.
TEST(ScanTurn, TheTurnOfAKilledHolderIsFreeWhateverItStarted) {
    const struct {
        const char* name;
        std::function<pid_t()> start;
    } cases[] = {
        {"nothing", [] { return pid_t{-1}; }},
        {"forked child",
         [] {
             const pid_t pid = ::fork();
             if (pid == 0) {
                 ::alarm(20);
                 for (;;) ::pause();
             }
             return pid;
         }},
        // posix_spawn runs no fork handler: only close-on-exec keeps the program from the line.
        {"started program",
         [] {
             pid_t pid = -1;
             char* const argv[] = {const_cast<char*>("sleep"), const_cast<char*>("20"), nullptr};
             return ::posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argv, environ) == 0 ? pid
                                                                                            : -1;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = freshName();
        int made[2];
        ASSERT_EQ(::pipe(made), 0);
        const pid_t holder = holderProcess(name, [&] {
            const pid_t pid = c.start();
            (void)!::write(made[1], &pid, sizeof pid);
        });
        ASSERT_GT(holder, 0);
        pid_t child = -1;
        ASSERT_EQ(::read(made[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
        ::close(made[0]);
        ::close(made[1]);
        // One waits in line as the holder dies: the line forms anew without it.
        std::thread waiter([&] { EXPECT_EQ(takeAndRelease(name, 3), Outcome::Held); });
        std::this_thread::sleep_for(100ms);
        killAndReap(holder);
        waiter.join();
        EXPECT_EQ(takeAndRelease(name, 0.5), Outcome::Held);
        if (child > 0) ::kill(child, SIGKILL);  // the holder's child, reaped by init
    }
}

// The bound is one turn's: a holder stuck in its turn (stopped, or holding on) fails the wait
// and is named, while turns that move on keep a long line waiting as long as they take.
TEST(ScanTurn, OnlyATurnPastTheBoundFailsTheWaitAndItsHolderIsNamed) {
    {
        SCOPED_TRACE("three turns of 0.4 s ahead, bound 0.6 s");
        const std::string name = freshName();
        std::vector<std::thread> ahead;
        for (int i = 0; i < 3; ++i) {
            ahead.emplace_back([&] {
                ScanTurn turn(name);
                if (turn.take(5, never) == Outcome::Held) std::this_thread::sleep_for(400ms);
            });
            std::this_thread::sleep_for(100ms);  // in line before the next comes
        }
        const double start = now();
        EXPECT_EQ(takeAndRelease(name, 0.6), Outcome::Held);
        EXPECT_GT(now() - start, 0.8);
        for (std::thread& t : ahead) t.join();
    }
    {
        SCOPED_TRACE("a holder stopped by SIGSTOP");
        const std::string name = freshName();
        const pid_t holder = holderProcess(name);
        ASSERT_GT(holder, 0);
        ::kill(holder, SIGSTOP);
        ScanTurn turn(name);
        const double start = now();
        EXPECT_EQ(turn.take(0.4, never), Outcome::Busy);
        EXPECT_NEAR(now() - start, 0.4, 0.3);
        EXPECT_NE(turn.holder().find(fmt::format("process {} (", holder)), std::string::npos)
            << turn.holder();
        killAndReap(holder);
    }
}

TEST(ScanTurn, AWaiterThatGivesUpLeavesItsPlaceToTheNext) {
    const std::string name = freshName();
    ScanTurn mine(name);
    ASSERT_EQ(mine.take(5, never), Outcome::Held);
    std::atomic<bool> giveUp{false};
    std::thread leaver([&] {
        ScanTurn turn(name);
        EXPECT_EQ(turn.take(5, [&] { return giveUp.load(); }), Outcome::Left);
    });
    std::this_thread::sleep_for(100ms);
    std::thread next([&] { EXPECT_EQ(takeAndRelease(name, 5), Outcome::Held); });
    std::this_thread::sleep_for(100ms);
    giveUp = true;
    leaver.join();
    mine.release();
    next.join();
}

// A phase run in turn: never two at once; a stop of the caller ends the wait without running
// it; a process that is ending, or whose line cannot be joined, runs none.
TEST(RunInTurn, PhasesNeverOverlapAndAStoppedOrEndingWaitRunsNone) {
    const std::string name = freshName();
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    auto phase = [&](const std::function<bool()>&) {
        const int n = ++inside;
        most = std::max(most.load(), n);
        std::this_thread::sleep_for(50ms);
        --inside;
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] { EXPECT_EQ(runInTurn(name, 5, phase).kind, InTurn::Kind::Ran); });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(most.load(), 1);

    ScanTurn holder(name);
    ASSERT_EQ(holder.take(5, never), Outcome::Held);
    bool ran = false;
    std::jthread stopper([] {
        std::this_thread::sleep_for(100ms);
        requestStop();
    });
    EXPECT_THROW(runInTurn(name, 5, [&](const auto&) { ran = true; }), StopRequest);
    EXPECT_TRUE(::orv::testing::trueInChild([&] {
        endTurnWaits();
        return runInTurn(name, 5, [&](const auto&) { ran = true; }).kind == InTurn::Kind::Ending;
    }));
    EXPECT_TRUE(::orv::testing::trueInChild([&] {
        rlimit noneLeft{};
        ::getrlimit(RLIMIT_NOFILE, &noneLeft);
        noneLeft.rlim_cur = 3;  // every descriptor below 3 is in use
        if (::setrlimit(RLIMIT_NOFILE, &noneLeft) != 0) return false;
        const InTurn turn = runInTurn(name, 5, [&](const auto&) { ran = true; });
        return turn.kind == InTurn::Kind::NoLine && turn.detail.find("[Errno 24]") == 0;
    }));
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace orv
