// Turns between processes: one at a time, let go when the holder dies however it dies, never
// kept by a child forked or a program started while the turn was held, a wait that can be
// stopped, and folders that are not the user's own refused.
#include "orv/discovery/host_turn.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <thread>

#include "orv/base/clock.hpp"
#include "orv/base/stop.hpp"
#include "orv/pysem/errors.hpp"
#include "support/test_dir.hpp"

namespace orv {
namespace {

using namespace std::chrono_literals;
using orv::testing::TestDir;

constexpr const char* kName = "turn.lock";

// A process that takes the turn, runs `meanwhile` (which may fork or start a program), tells
// the test through a pipe, then waits to be killed. Returns its id once it holds the turn.
pid_t holderProcess(const std::string& folder, const std::function<void()>& meanwhile) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(20);
        ::close(ready[0]);
        HostTurn turn(folder, kName, 5.0);
        if (!turn.held()) ::_exit(1);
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

bool takenWithin(const std::string& folder, double limit) {
    return HostTurn(folder, kName, limit).held();
}

TEST(HostTurn, OneProcessAtATimeAndADeadHoldersTurnIsFree) {
    TestDir dir("host-turn-");
    const pid_t holder = holderProcess(dir.path(), [] {});
    ASSERT_GT(holder, 0);
    EXPECT_FALSE(takenWithin(dir.path(), 0.2));
    killAndReap(holder);
    EXPECT_TRUE(takenWithin(dir.path(), 2.0));
    // And given back when the object goes.
    {
        HostTurn mine(dir.path(), kName, 0);
        ASSERT_TRUE(mine.held());
        EXPECT_FALSE(takenWithin(dir.path(), 0));
    }
    EXPECT_TRUE(takenWithin(dir.path(), 0));
}

// The holder made a process while it held the turn and was then killed: what it made, still
// running, must not keep the turn from everyone else.
TEST(HostTurn, NeitherAForkedChildNorAStartedProgramKeepsTheTurnOfADeadHolder) {
    const struct {
        const char* name;
        std::function<pid_t()> start;
    } cases[] = {
        {"forked child",
         [] {
             const pid_t pid = ::fork();
             if (pid == 0) {
                 ::alarm(20);
                 for (;;) ::pause();
             }
             return pid;
         }},
        // posix_spawn runs no fork handler: only close-on-exec keeps the program from the lock.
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
        TestDir dir("host-turn-");
        int made[2];
        ASSERT_EQ(::pipe(made), 0);
        const pid_t holder = holderProcess(dir.path(), [&] {
            const pid_t pid = c.start();
            (void)!::write(made[1], &pid, sizeof pid);
        });
        ASSERT_GT(holder, 0);
        pid_t child = -1;
        ASSERT_EQ(::read(made[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
        ::close(made[0]);
        ::close(made[1]);
        killAndReap(holder);
        EXPECT_TRUE(takenWithin(dir.path(), 1.0));
        ::kill(child, SIGKILL);  // the holder's child, reaped by init
    }
}

// The turn held by another process for a second: a wait with a limit of 0.3 s gives up while
// that one turn lasts, but waits on while the count of turns the file keeps moves on (as when
// processes take turn after turn, none of them stuck).
TEST(HostTurn, AWaitGivesUpOnlyWhenOneTurnLastsPastItsLimit) {
    for (const bool movingOn : {false, true}) {
        SCOPED_TRACE(movingOn);
        TestDir dir("host-turn-");
        const pid_t holder = holderProcess(dir.path(), [&] {
            if (!movingOn) return;
            if (::fork() != 0) return;  // the holder tells the test at once; this one counts
            const int file = ::open((dir.path() / kName).c_str(), O_WRONLY | O_CLOEXEC);
            for (std::uint64_t turn = 1; turn <= 10; ++turn) {
                (void)!::pwrite(file, &turn, sizeof turn, 0);
                std::this_thread::sleep_for(100ms);
            }
            ::_exit(0);
        });
        ASSERT_GT(holder, 0);
        std::jthread release([holder] {
            std::this_thread::sleep_for(1s);
            killAndReap(holder);
        });
        SystemClock clock;
        const double start = clock.monotonic();
        EXPECT_EQ(takenWithin(dir.path(), 0.3), movingOn);
        const double waited = clock.monotonic() - start;
        EXPECT_NEAR(waited, movingOn ? 1.0 : 0.3, 0.2);
    }
}

TEST(HostTurn, AWaitForTheTurnCanBeStopped) {
    TestDir dir("host-turn-");
    HostTurn mine(dir.path(), kName, 0);
    ASSERT_TRUE(mine.held());
    std::jthread stopper([] {
        std::this_thread::sleep_for(100ms);
        requestStop();
    });
    SystemClock clock;
    const double start = clock.monotonic();
    EXPECT_THROW(HostTurn(dir.path(), kName, 10.0), StopRequest);
    EXPECT_LT(clock.monotonic() - start, 1.0);
}

TEST(HostTurn, AFolderOthersMayWriteToOrALinkIsRefused) {
    TestDir dir("host-turn-");
    const auto shared = dir.path() / "shared";
    std::filesystem::create_directory(shared);
    ::chmod(shared.c_str(), 0777);
    const auto own = dir.path() / "own";
    std::filesystem::create_directory(own);
    const auto link = dir.path() / "link";
    std::filesystem::create_directory_symlink(own, link);
    for (const auto& folder : {shared, link}) {
        SCOPED_TRACE(folder);
        EXPECT_THROW(HostTurn(folder, kName, 0), OSError);
    }
    EXPECT_TRUE(takenWithin(own, 0));
}

}  // namespace
}  // namespace orv
