#pragma once

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>

namespace orv {

// The end of a time-out, for a run of poll() calls. A time-out may be as long as its setter
// allows (about 9e9 s), far beyond what a time point or poll's int milliseconds hold: the end
// is capped at a century (as good as endless) and each poll waits a day at most, so a wait
// that long is a loop of polls instead of an overflow.
class PollDeadline {
public:
    using Clock = std::chrono::steady_clock;

    // No time-out (0, negative or NaN) has passed at once.
    explicit PollDeadline(double seconds)
        : end_(Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(bounded(seconds)))) {}

    bool passed() const { return Clock::now() >= end_; }

    // Milliseconds for the next poll(), rounded up so it does not wake just before the end.
    int pollMs() const {
        const double left = std::chrono::duration<double, std::milli>(end_ - Clock::now()).count();
        return static_cast<int>(std::ceil(std::clamp(left, 0.0, kDayMs)));
    }

private:
    static double bounded(double seconds) { return seconds > 0 ? std::min(seconds, kCentury) : 0; }

    static constexpr double kCentury = 100.0 * 365 * 86400;
    static constexpr double kDayMs = 86400.0 * 1000;
    static_assert(kDayMs < INT_MAX);

    Clock::time_point end_;
};

}  // namespace orv
