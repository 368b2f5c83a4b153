// The process's fork registry: its steps around a fork, and set-ups a fork waits for.
#include "orv/fork/after_fork.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "orv/fork/fork_safe_mutex.hpp"
#include "orv/fork/on_first_use.hpp"
#include "support/in_child.hpp"

namespace orv {
namespace {

using namespace std::chrono_literals;
using orv::testing::trueInChild;

// What the steps of two entries saw, in order; written without allocating, as a step must.
struct StepLog {
    std::array<char, 16> seen{};
    std::atomic<int> count{0};
    std::thread::id childForker;
    void note(char step) {
        const int at = count.fetch_add(1);
        if (at < static_cast<int>(seen.size())) seen[static_cast<std::size_t>(at)] = step;
    }
    std::string text() const { return std::string(seen.data(), static_cast<std::size_t>(count)); }
};

StepLog steps;

// An entry whose steps note its own letters.
struct Noting {
    char prepare, parent, child;
    AfterFork entry{
        this, AfterFork::Steps{
                  [](void* self) noexcept { steps.note(static_cast<Noting*>(self)->prepare); },
                  [](void* self) noexcept { steps.note(static_cast<Noting*>(self)->parent); },
                  [](void* self, std::thread::id forker) noexcept {
                      steps.childForker = forker;
                      steps.note(static_cast<Noting*>(self)->child);
                  }}};
};

// Nested as holds are: the later entry prepares first and finishes last.
TEST(ForkRegistry, StepsRunAroundTheForkOnTheForkingThreadInNestedOrder) {
    steps.count = 0;
    const Noting older{'p', 'a', 'c'};
    const Noting newer{'P', 'A', 'C'};
    const std::thread::id me = std::this_thread::get_id();
    EXPECT_TRUE(trueInChild([&] { return steps.text() == "PpcC" && steps.childForker == me; }));
    EXPECT_EQ(steps.text(), "PpaA");
}

// A set-up in progress on another thread when the fork comes: the fork waits for it, so the
// child finds it done (not begun for good, as a function-local static would be found).
TEST(ForkRegistry, AForkWaitsForASetUpInProgressAndTheChildFindsItDone) {
    SetUpOnce setUp;
    std::atomic<int> runs{0};
    std::promise<void> inside;
    std::thread setter([&] {
        setUp([&] {
            inside.set_value();
            std::this_thread::sleep_for(200ms);
            ++runs;
        });
    });
    inside.get_future().wait();
    EXPECT_TRUE(trueInChild([&] {
        const int before = runs.load();
        setUp([&] { ++runs; });  // done already: not run again, and no wait
        return before == 1 && runs.load() == 1;
    }));
    setter.join();
    EXPECT_EQ(runs.load(), 1);
}

// Made on its first use; a ForkSafeMutex makes a fork entry of its own, so its first use
// waits for a fork that holds the registry.
ForkSafeMutex& firstUsedMutex() {
    static constinit OnFirstUse<ForkSafeMutex> mutex;
    return *mutex;
}

// A first use that begins while a fork is preparing (here, a slow prepare step): behind a
// guard of the compiler's, the thread making it waited for the registry with the guard taken,
// and the child, which found it taken for good, waited at its own first use for ever. The
// first use waits for the fork instead, and the child finds it not begun and makes it.
TEST(ForkRegistry, AFirstUseBegunWhileAForkPreparesIsMadeInTheChild) {
    static std::promise<void> preparing;
    std::future<void> prepared = preparing.get_future();
    const AfterFork slowPrepare(nullptr, AfterFork::Steps{[](void*) noexcept {
                                                              preparing.set_value();
                                                              std::this_thread::sleep_for(300ms);
                                                          },
                                                          nullptr, nullptr});
    std::thread user([&] {
        prepared.wait();
        const std::lock_guard held(firstUsedMutex());
    });
    EXPECT_TRUE(trueInChild([] {
        const std::lock_guard held(firstUsedMutex());
        return true;
    }));
    user.join();
}

// An entry on another thread's stack, below a frame of 64 KB, held while the test forks.
[[gnu::noinline]] void holdEntry(std::promise<void>& made, std::future<void>& done) {
    const AfterFork entry(nullptr, [](void*, std::thread::id) noexcept {});
    made.set_value();
    done.wait();
}

[[gnu::noinline]] void holdEntryDeep(std::promise<void>& made, std::future<void>& done) {
    char frame[64 * 1024];
    asm volatile("" : : "r"(frame) : "memory");
    holdEntry(made, done);
    asm volatile("" : : "r"(frame) : "memory");
}

// The child's new threads take the stacks of the parent's other threads, which are gone
// there: entries those threads had on them must have left the child's registry before a new
// thread writes over them and the child forks again or lets an entry go.
TEST(ForkRegistry, AChildsNewThreadWritesOverNoEntryOfItsRegistry) {
    std::promise<void> made, done;
    std::future<void> released = done.get_future();
    std::thread holder([&] { holdEntryDeep(made, released); });
    made.get_future().wait();
    EXPECT_TRUE(trueInChild([] {
        std::promise<void> written, forked;
        std::thread writer([&] {
            char fill[512 * 1024];
            std::memset(fill, 0xA5, sizeof fill);
            asm volatile("" : : "r"(fill) : "memory");  // the writes are kept
            written.set_value();
            forked.get_future().wait();
        });
        written.get_future().wait();
        {
            const AfterFork mine(nullptr, [](void*, std::thread::id) noexcept {});
        }
        const bool forks = trueInChild([] { return true; });
        forked.set_value();
        writer.join();
        return forks;
    }));
    done.set_value();
    holder.join();
}

TEST(ForkRegistry, ASetUpThatFailedIsTriedAgainByTheNextUse) {
    SetUpOnce setUp;
    int tries = 0;
    EXPECT_THROW(setUp([&] {
                     ++tries;
                     throw std::runtime_error("not yet");
                 }),
                 std::runtime_error);
    setUp([&] { ++tries; });
    setUp([&] { ++tries; });
    EXPECT_EQ(tries, 2);
}

}  // namespace
}  // namespace orv
