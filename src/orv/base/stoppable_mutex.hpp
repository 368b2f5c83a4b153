#pragma once

#include <chrono>
#include <mutex>
#include <utility>

#include "orv/base/stop.hpp"
#include "orv/fork/fork_safe_mutex.hpp"

namespace orv {

namespace stoppable_mutex_detail {

// ThreadSanitizer's runtime does not see a mutex taken with a deadline on the steady clock
// (pthread_mutex_clocklock) and would report what is done under such a hold as races; under
// it the slices are measured on the system clock (pthread_mutex_timedlock), which it sees.
#if defined(__SANITIZE_THREAD__)
using SliceClock = std::chrono::system_clock;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
using SliceClock = std::chrono::system_clock;
#else
using SliceClock = std::chrono::steady_clock;
#endif
#else
using SliceClock = std::chrono::steady_clock;
#endif

inline constexpr auto kSlice = std::chrono::duration_cast<SliceClock::duration>(
    std::chrono::duration<double>(kStopCheckSeconds));

}  // namespace stoppable_mutex_detail

// A lock that another thread may hold for a whole operation of its own (a link through a
// silent exchange, a driver through its commands, a table manager through a file or a
// request). Taken at once, it costs what the plain mutex costs; a thread that has to wait
// waits in slices of kStopCheckSeconds and asks checkStop() between them, so a Ctrl-C ends
// the wait on the waiting thread (lock() throws StopRequest) while the holder goes on
// undisturbed. A Lockable: std::lock_guard and std::unique_lock take it as they take a mutex.
// A forked child finds it as ForkSafe says.
template <class TimedMutex>
class BasicStoppableMutex {
public:
    void lock() {
        if (mutex_.try_lock()) return;
        using namespace stoppable_mutex_detail;
        while (!mutex_.try_lock_until(SliceClock::now() + kSlice)) checkStop();
    }
    // lock() for a wait that must not throw (a lock taken back where the thread's own code
    // goes on): a stop met meanwhile is kept for the thread (keepStop) and the wait goes on.
    void lockKeepingStops() noexcept {
        if (mutex_.try_lock()) return;
        using namespace stoppable_mutex_detail;
        while (!mutex_.try_lock_until(SliceClock::now() + kSlice)) {
            try {
                askHostToStop();
            } catch (StopRequest& stop) {
                keepStop(std::move(stop));
            }
        }
    }
    bool try_lock() { return mutex_.try_lock(); }
    void unlock() { mutex_.unlock(); }

private:
    ForkSafe<TimedMutex> mutex_;
};

using StoppableMutex = BasicStoppableMutex<std::timed_mutex>;
// The thread that holds it takes it again at once, without a wait and without a question.
using StoppableRecursiveMutex = BasicStoppableMutex<std::recursive_timed_mutex>;

}  // namespace orv
