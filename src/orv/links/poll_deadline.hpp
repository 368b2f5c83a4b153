#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>

#include "orv/base/stop.hpp"

namespace orv {

// The end of a time-out, for a run of poll() calls. A time-out may be as long as its setter
// allows (about 9e9 s), far beyond what a time point or poll's int milliseconds hold: the end
// is capped at a century (as good as endless). Each poll waits kStopCheckSeconds at most, and
// the caller asks whether to stop (checkStop()) when one ends with nothing, so a Ctrl-C ends a
// long wait at once; an answer that comes in time meets no extra step.
class PollDeadline {
public:
    using Clock = std::chrono::steady_clock;

    // No time-out (0, negative or NaN) has passed at once.
    explicit PollDeadline(double seconds)
        : made_(Clock::now()),
          end_(made_ + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(bounded(seconds)))) {}

    bool passed() const { return Clock::now() >= end_; }

    // What is left of the time-out, for a wait that takes its own time-out in seconds.
    double secondsLeft() const {
        return std::max(0.0, std::chrono::duration<double>(end_ - Clock::now()).count());
    }

    // Milliseconds for the next poll(), rounded up so it does not wake just before the end.
    int pollMs() const { return sliceOf(end_ - Clock::now()); }
    // The same for the first poll of a deadline made just before it (nothing between but the
    // call that found it must wait): its whole span, without another reading of the clock,
    // which a short command would otherwise pay on every read.
    int firstPollMs() const { return sliceOf(end_ - made_); }

    // The same for ppoll(), to the nanosecond: a wait shorter than a millisecond (a couple
    // of round trips on a LAN) is not made a whole one.
    timespec pollSpan() const { return spanOf(end_ - Clock::now()); }
    timespec firstPollSpan() const { return spanOf(end_ - made_); }
    static timespec sliceSpan() {
        return spanOf(std::chrono::duration<double, std::milli>(kSliceMs));
    }

    // When it was made: the start of the wait it bounds.
    Clock::time_point made() const { return made_; }

    // For a wait without end: one poll's slice.
    static int sliceMs() { return static_cast<int>(kSliceMs); }

private:
    static double bounded(double seconds) { return seconds > 0 ? std::min(seconds, kCentury) : 0; }
    static int sliceOf(Clock::duration left) {
        const double ms = std::chrono::duration<double, std::milli>(left).count();
        return static_cast<int>(std::ceil(std::clamp(ms, 0.0, kSliceMs)));
    }

    template <class Duration>
    static timespec spanOf(Duration left) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const auto slice = static_cast<long long>(kSliceMs * 1e6);
        const long long bounded = std::clamp<long long>(ns, 0, slice);
        return timespec{static_cast<time_t>(bounded / 1000000000),
                        static_cast<long>(bounded % 1000000000)};
    }

    static constexpr double kCentury = 100.0 * 365 * 86400;
    static constexpr double kSliceMs = kStopCheckSeconds * 1000;
    static_assert(kSliceMs < INT_MAX);

    Clock::time_point made_;
    Clock::time_point end_;
};

// Seconds since it was made, or since a moment already read.
class Stopwatch {
public:
    Stopwatch() = default;
    explicit Stopwatch(PollDeadline::Clock::time_point start) : start_(start) {}
    double seconds() const {
        return std::chrono::duration<double>(PollDeadline::Clock::now() - start_).count();
    }

private:
    PollDeadline::Clock::time_point start_ = PollDeadline::Clock::now();
};

}  // namespace orv
