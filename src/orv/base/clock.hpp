#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "orv/fork/fork_safe_mutex.hpp"
#include "orv/pysem/value.hpp"

namespace orv {

// Every wait of the library (retry pauses, polls, settle times) goes through the process
// clock, so tests can replace it and run without real waiting.
class Clock {
public:
    virtual ~Clock() = default;
    virtual double monotonic() = 0;  // seconds
    virtual void sleep(double seconds) = 0;
};

class SystemClock : public Clock {
public:
    double monotonic() override;
    void sleep(double seconds) override;
};

// Real time run faster by `speedup`: end-to-end runs against simulators, which need the
// library's waits to pass in real time (a manual clock would outrun the peer), only shorter.
class ScaledClock : public Clock {
public:
    explicit ScaledClock(double speedup);
    double monotonic() override;
    void sleep(double seconds) override;

private:
    double speedup_;
};

// Time moves only when someone sleeps; every sleep is recorded for the test to inspect.
class ManualClock : public Clock {
public:
    double monotonic() override;
    void sleep(double seconds) override;
    void advance(double seconds);
    std::vector<double> sleeps() const;
    void clearSleeps();

private:
    mutable ForkSafeMutex mutex_;
    double now_ = 0.0;
    std::vector<double> sleeps_;
};

// `seconds` as a pause the clock can wait, checked as time.sleep() checks its argument:
// ValueError for NaN or a negative pause, OverflowError for one beyond the host's time range
// (infinity among them).
double checkedPause(double seconds);

// A wait or time-out in seconds as it reaches the library from an image header, a command
// line or a caller, checked before anything is sent or waited on: TypeError for a value that
// is not a number, ValueError for NaN or a negative number, OverflowError for one past the
// longest pause (an infinity among them). `what` names the value in the message.
double checkedSeconds(const Value& seconds, const std::string& what);

Clock& clock();
std::shared_ptr<Clock> currentClock();
// nullptr restores the system clock.
void setClock(std::shared_ptr<Clock> clock);

}  // namespace orv
