#include "orv/base/clock.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "orv/base/process_slot.hpp"
#include "orv/base/stop.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv {

namespace {
// A century: as good as endless (checkedPause() lets longer pauses through), and still a time
// point the steady clock holds.
constexpr double kLongestWait = 100.0 * 365 * 86400;
// The host counts time in signed 64-bit nanoseconds.
constexpr double kLongestPause = 9.2e9;

enum class PauseFault { None, NaN, Negative, TooLong };

PauseFault faultOf(double seconds) {
    if (std::isnan(seconds)) return PauseFault::NaN;
    if (seconds < 0) return PauseFault::Negative;
    if (seconds > kLongestPause) return PauseFault::TooLong;
    return PauseFault::None;
}

// An int past the float range is past every wait too: its sign is all that counts.
double secondsOf(const Value& number) {
    if (number.kind() != Value::Kind::BigInt) return number.asFloat();
    return number.bigIntDecimal().starts_with('-') ? -HUGE_VAL : HUGE_VAL;
}
}  // namespace

double checkedPause(double seconds) {
    switch (faultOf(seconds)) {
        case PauseFault::NaN:
            throw ValueError("Invalid value NaN (not a number)");
        case PauseFault::Negative:
            throw ValueError("sleep length must be non-negative");
        case PauseFault::TooLong:
            throw OverflowError("timestamp too large to convert to C _PyTime_t");
        case PauseFault::None:
            break;
    }
    return seconds;
}

double checkedSeconds(const Value& seconds, const std::string& what) {
    if (!seconds.isNumber())
        throw TypeError(what + " must be a number, not '" + seconds.typeName() + "'");
    const double s = secondsOf(seconds);
    switch (faultOf(s)) {
        case PauseFault::NaN:
            throw ValueError(what + " must be a number of seconds, not nan");
        case PauseFault::Negative:
            throw ValueError(what + " must not be negative: " + pysem::repr(seconds));
        case PauseFault::TooLong:
            throw OverflowError(fmt::format("{} is past the longest wait ({:g} s): {}", what,
                                            kLongestPause, pysem::repr(seconds)));
        case PauseFault::None:
            break;
    }
    return s;
}

double SystemClock::monotonic() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// In slices, asking between them whether to stop: a Ctrl-C during a long wait (an instrument's
// reboot) reaches the caller at once, while a pause shorter than a slice asks nothing.
void SystemClock::sleep(double seconds) {
    if (!(seconds > 0)) return;
    using namespace std::chrono;
    const auto end = steady_clock::now() + duration_cast<steady_clock::duration>(
                                               duration<double>(std::min(seconds, kLongestWait)));
    for (;;) {
        const auto left = end - steady_clock::now();
        if (left <= steady_clock::duration::zero()) return;
        const auto slice = duration<double>(kStopCheckSeconds);
        if (left <= slice) {
            std::this_thread::sleep_for(left);
            return;
        }
        std::this_thread::sleep_for(slice);
        checkStop();
    }
}

ScaledClock::ScaledClock(double speedup) : speedup_(speedup) {
    if (!(speedup > 0)) throw ValueError("speedup must be a positive number");
}

double ScaledClock::monotonic() { return SystemClock().monotonic() * speedup_; }

void ScaledClock::sleep(double seconds) { SystemClock().sleep(seconds / speedup_); }

double ManualClock::monotonic() {
    std::lock_guard lock(mutex_);
    return now_;
}

void ManualClock::sleep(double seconds) {
    std::lock_guard lock(mutex_);
    sleeps_.push_back(seconds);
    if (seconds > 0) now_ += seconds;
}

void ManualClock::advance(double seconds) {
    std::lock_guard lock(mutex_);
    now_ += seconds;
}

std::vector<double> ManualClock::sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
}

void ManualClock::clearSleeps() {
    std::lock_guard lock(mutex_);
    sleeps_.clear();
}

namespace {
ProcessSlot<Clock, SystemClock> slot;
}  // namespace

std::shared_ptr<Clock> currentClock() { return slot.load(); }

// The reference stays valid while the caller runs: the thread keeps the clock it got alive.
Clock& clock() {
    static thread_local std::shared_ptr<Clock> held;
    held = slot.load();
    return *held;
}

void setClock(std::shared_ptr<Clock> clock) { slot.store(std::move(clock)); }

}  // namespace orv
