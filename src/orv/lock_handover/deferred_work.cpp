#include "orv/lock_handover/deferred_work.hpp"

#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "orv/lock_handover/held_locks.hpp"

namespace orv::deferred_work {

namespace {

constexpr std::size_t kWaitingLimit = 4 * 1024 * 1024;

struct Waiting {
    Work work;
    std::size_t bytes;
    std::uint64_t number;  // the thread's count of work made, at this one
};

// The work waiting at each depth of runs: at 0 the thread's own, at depth d what the calls of
// the core made by the piece of work running at depth d - 1. Kept for the thread's life, so a
// run costs no allocation.
using Level = std::deque<Waiting>;

// Set once, at start; each part its own atomic, so that reading it needs no lock.
std::atomic<decltype(Host::run)> hostRun{nullptr};
std::atomic<decltype(Host::afterStop)> hostAfterStop{nullptr};

// Plain values in the static TLS block: the unlock of every thread's last lock reads one.
#define ORV_HOT_TLS __attribute__((tls_model("initial-exec")))
thread_local std::size_t currentItems ORV_HOT_TLS = 0;  // the current level's size
#undef ORV_HOT_TLS

thread_local std::size_t depth = 0;
thread_local std::size_t waitingBytes = 0;
thread_local std::uint64_t madeCount = 0;
// Work numbered below this one was made before the fork that made this process: the parent's.
thread_local std::uint64_t firstOwn = 0;

Level& levelAt(std::size_t at) {
    thread_local std::deque<Level> levels;  // a deque: a level stays where it is as others come
    while (levels.size() <= at) levels.emplace_back();
    return levels[at];
}

// The next piece of work of `level` that is this process's to do, taken off it.
std::optional<Waiting> takeNext(Level& level) {
    while (!level.empty()) {
        Waiting next = std::move(level.front());
        level.pop_front();
        --currentItems;
        waitingBytes -= next.bytes;
        if (next.number >= firstOwn) return next;
    }
    return std::nullopt;
}

bool runLevel(std::size_t at, Delivery delivery);

// The thread inside a piece of work: what the core makes meanwhile goes to the next level.
class Deeper {
public:
    Deeper() : outerItems_(std::exchange(currentItems, 0)) { ++depth; }
    ~Deeper() {
        --depth;
        currentItems = outerItems_;
    }
    Deeper(const Deeper&) = delete;
    Deeper& operator=(const Deeper&) = delete;

private:
    std::size_t outerItems_;
};

// Runs `next` with a level of its own; true when a stop ended it. What its calls of the core
// left waiting when it returned (made where no lock was let go after) is its too, and runs now.
bool runOne(Waiting& next, Delivery delivery) {
    const auto run = hostRun.load(std::memory_order_acquire);
    const Deeper inside;
    const bool stopped = run && run(next.work, delivery);
    return runLevel(depth, stopped ? Delivery::AfterStop : delivery) || stopped;
}

// Runs the level to its end; once a piece of work ends by a stop, the rest is handed over as
// dropped. True when a stop came.
bool runLevel(std::size_t at, Delivery delivery) {
    Level& level = levelAt(at);
    bool stopped = delivery == Delivery::AfterStop;
    while (std::optional<Waiting> next = takeNext(level)) {
        stopped = runOne(*next, stopped ? Delivery::AfterStop : Delivery::Now) || stopped;
    }
    return stopped;
}

}  // namespace

void install(Host installed) noexcept {
    hostRun.store(installed.run, std::memory_order_release);
    hostAfterStop.store(installed.afterStop, std::memory_order_release);
}

bool mustWait() noexcept { return held_locks::count() > 0 || currentItems > 0; }

void queue(Work work, std::size_t bytes) {
    levelAt(depth).push_back({std::move(work), bytes, madeCount++});
    ++currentItems;
    waitingBytes += bytes;
}

bool hasRoomFor(std::size_t bytes) noexcept { return waitingBytes + bytes <= kWaitingLimit; }

bool hasWaiting() noexcept { return currentItems > 0; }

void runIfWaiting() noexcept {
    if (currentItems == 0) return;
    try {
        const bool stopped = runLevel(depth, Delivery::Now);
        const auto afterStop = hostAfterStop.load(std::memory_order_acquire);
        if (stopped && afterStop) afterStop();
    } catch (...) {
        // The host's runner reports its own failures; an allocation that failed leaves the
        // work where it was, for the next let-go.
    }
}

void leaveToParent() noexcept { firstOwn = madeCount; }

}  // namespace orv::deferred_work
