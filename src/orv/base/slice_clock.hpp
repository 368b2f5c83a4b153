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

}  // namespace orv
