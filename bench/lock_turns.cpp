// The core's waiting locks (a link's, a driver's): what a hold costs when nobody waits, and
// what threads taking one lock in loops get of it.
//   lock_turns [HOLDS]   -> for each kind: "<kind> free_ns <ns per lock and unlock>" and
//                           "<kind> shared_ns <ns per hold, 3 threads taking turns>"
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

// Three threads, each taking the lock in a loop with a little work inside each hold: the
// others wait in turn meanwhile (tests/cpp/lock_turns_test.cpp counts their waits).
template <class Lock>
double sharedHold(long holds) {
    constexpr int kThreads = 3;
    Lock lock;
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (long i = 0; i < holds / kThreads; ++i) {
                const std::lock_guard hold(lock);
                busyHold();
            }
        });
    }
    for (std::thread& t : threads) t.join();
    return nanosecondsEach(start, holds);
}

template <class Lock>
void measure(const char* kind, long holds) {
    std::printf("%s free_ns %.1f\n", kind, freeHold<Lock>(holds));
    std::printf("%s shared_ns %.1f\n", kind, sharedHold<Lock>(holds / 10));
}

}  // namespace

int main(int argc, char** argv) {
    const long holds = argc > 1 ? std::atol(argv[1]) : 10'000'000;
    measure<std::recursive_timed_mutex>("std::recursive_timed_mutex", holds);
    measure<orv::StoppableRecursiveMutex>("StoppableRecursiveMutex", holds);
    measure<orv::OrderMutex>("OrderMutex", holds);
    return 0;
}
