// The core's waiting locks (a link's, a driver's): what a hold costs when nobody waits, and
// what threads taking one lock in loops get of it.
//   lock_turns [HOLDS]   -> for each kind: "<kind> free_ns <ns per lock and unlock>" and
//                           "<kind> shared_ns <ns per hold, 3 threads> longest_wait <holds>"
// longest_wait is the most holds of the other threads one thread waited through for a turn.
#include <algorithm>
#include <array>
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

struct Shared {
    double nanoseconds;
    int longestWait;
};

// Three threads, each taking the lock in a loop with a little work inside each hold.
template <class Lock>
Shared sharedHold(long holds) {
    constexpr int kThreads = 3;
    Lock lock;
    std::atomic<int> taken{0};
    std::array<int, kThreads> longest{};
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (long i = 0; i < holds / kThreads; ++i) {
                const int before = taken.load();
                const std::lock_guard hold(lock);
                longest[t] = std::max(longest[t], taken.fetch_add(1) - before);
                busyHold();
            }
        });
    }
    for (std::thread& t : threads) t.join();
    return {nanosecondsEach(start, holds), *std::max_element(longest.begin(), longest.end())};
}

template <class Lock>
void measure(const char* kind, long holds) {
    std::printf("%s free_ns %.1f\n", kind, freeHold<Lock>(holds));
    const Shared shared = sharedHold<Lock>(holds / 10);
    std::printf("%s shared_ns %.1f longest_wait %d\n", kind, shared.nanoseconds,
                shared.longestWait);
}

}  // namespace

int main(int argc, char** argv) {
    const long holds = argc > 1 ? std::atol(argv[1]) : 10'000'000;
    measure<std::recursive_timed_mutex>("std::recursive_timed_mutex", holds);
    measure<orv::StoppableRecursiveMutex>("StoppableRecursiveMutex", holds);
    measure<orv::OrderMutex>("OrderMutex", holds);
    return 0;
}
