// The core's waiting locks (a link's, a driver's): what a hold costs when nobody waits, and
// what threads taking one lock in loops get of it.
//   lock_turns [HOLDS]   -> for each kind: "<kind> free_ns <ns per lock and unlock>",
//                           "<kind> shared_ns <ns per hold, 3 threads taking it in loops>
//                           longest_wait <the most holds of others one thread waited for,
//                           in the waits the scheduler did not interrupt>"
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "orv/base/order_mutex.hpp"
#include "orv/base/stoppable_mutex.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double nanosecondsEach(Clock::time_point start, long count) {
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
           static_cast<double>(count);
}

// A few hundred nanoseconds of work inside a hold.
void busyHold() {
    std::atomic<int> steps{0};
    while (steps.fetch_add(1, std::memory_order_relaxed) < 300) {
    }
}

template <class Lock>
double freeHold(long holds) {
    Lock lock;
    const auto start = Clock::now();
    for (long i = 0; i < holds; ++i) {
        lock.lock();
        lock.unlock();
    }
    return nanosecondsEach(start, holds);
}

// How often the scheduler took the processor from the calling thread: a wait it interrupted
// counts the holds the others took while this thread could not run, not the lock's turns.
long preemptions() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nivcsw;
}

struct Shared {
    double nanosecondsEach;
    long longestWait;
};

// Three threads, each taking the lock in a loop with a little work inside each hold: the
// others wait meanwhile (tests/cpp/lock_turns_test.cpp counts their waits).
template <class Lock, class... Bound>
Shared sharedHold(long holds, Bound... starvingAfter) {
    constexpr int kThreads = 3;
    Lock lock(starvingAfter...);
    std::atomic<long> held{0};
    std::atomic<long> longest{0};
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            long mine = 0;
            for (long i = 0; i < holds / kThreads; ++i) {
                const long preemptedBefore = preemptions();
                const long before = held.load();
                const std::lock_guard hold(lock);
                const long waited = held.fetch_add(1) - before;
                if (preemptions() == preemptedBefore) mine = std::max(mine, waited);
                busyHold();
            }
            long seen = longest.load();
            while (seen < mine && !longest.compare_exchange_weak(seen, mine)) {
            }
        });
    }
    for (std::thread& t : threads) t.join();
    return {nanosecondsEach(start, holds), longest.load()};
}

template <class Lock, class... Bound>
void measure(const char* kind, long holds, Bound... starvingAfter) {
    std::printf("%s free_ns %.1f\n", kind, freeHold<Lock>(holds));
    const Shared shared = sharedHold<Lock>(holds / 10, starvingAfter...);
    std::printf("%s shared_ns %.1f longest_wait %ld\n", kind, shared.nanosecondsEach,
                shared.longestWait);
}

}  // namespace

int main(int argc, char** argv) {
    const long holds = argc > 1 ? std::atol(argv[1]) : 10'000'000;
    measure<std::recursive_timed_mutex>("std::recursive_timed_mutex", holds);
    measure<orv::StoppableRecursiveMutex>("StoppableRecursiveMutex", holds);
    measure<orv::OrderMutex>("OrderMutex", holds);
    // Every waiter served in turn at once: the price of a strict hand-off.
    measure<orv::OrderMutex>("OrderMutex(in turn)", holds, orv::SliceClock::duration::zero());
    return 0;
}
