#pragma once

#include <chrono>

#include "orv/base/stop.hpp"

namespace orv {

// The clock a lock's wait measures its slices on (kStopCheckSeconds, with a question to the
// host between two). ThreadSanitizer's runtime does not see a mutex taken with a deadline on
// the steady clock (pthread_mutex_clocklock) and would report what is done under such a hold
// as races; under it the slices are measured on the system clock (pthread_mutex_timedlock),
// which it sees.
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

inline constexpr auto kLockSlice = std::chrono::duration_cast<SliceClock::duration>(
    std::chrono::duration<double>(kStopCheckSeconds));

// How long a lock's first waiter lets threads arriving take the lock before it; then they go
// behind the line. About a scheduler's time slice: many holds of a command on a fast link
// (tens of microseconds each), so threads sharing one keep its speed, and a small part of a
// link's time-out and of kStopCheckSeconds, so no command misses its answer for the lock.
inline constexpr auto kStarvingAfter =
    std::chrono::duration_cast<SliceClock::duration>(std::chrono::milliseconds(1));

}  // namespace orv
