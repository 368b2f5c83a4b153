#pragma once

#include <atomic>
#include <condition_variable>
#include <thread>

#include "orv/base/slice_clock.hpp"

namespace orv {

// The threads waiting for one lock, in the order they began to wait. Who holds the lock is
// its mutex's business; the line says only whose turn among the waiters it is to take it
// next (its first place that is not away), and whether the lock is starving: its first
// waiter has waited longer than `starvingAfter`. While it is not, a thread that finds the lock
// free takes it past the line, as a thread looping over a fast link does between two commands
// of its own; once it is, every thread goes behind those waiting, and the lock goes in line
// order until the line is empty or its first has waited less than that. So a waiter waits
// for `starvingAfter`, and after that for no more than the holds of the threads ahead of it.
//
// The places of every line are one list, in the order they were joined (a handful of threads
// wait at a time); a lock keeps only whether it is starving, so that one taken at once costs
// a load more than its mutex. A forked child keeps the forking thread's places and finds every
// other one gone with its thread: it never waits for the turn of a thread it does not have.
class WaitingLine {
public:
    explicit WaitingLine(SliceClock::duration starvingAfter) : starvingAfter_(starvingAfter) {}
    WaitingLine(const WaitingLine&) = delete;
    WaitingLine& operator=(const WaitingLine&) = delete;

    // A thread arriving goes behind the line. One that found the lock taken and is joining
    // now goes behind one that takes it meanwhile: a turn lost once, as it began to wait.
    bool starving() const noexcept { return starving_.load(std::memory_order_relaxed); }

    class Place;

private:
    friend struct LinePlaces;
    const SliceClock::duration starvingAfter_;
    std::atomic<bool> starving_{false};
};

// A waiting thread's place: joined at the back when made, left when destroyed (the thread has
// the lock, or gave up at a stop), which hands the turn to the next place.
class WaitingLine::Place {
public:
    explicit Place(WaitingLine& line);
    ~Place();
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

    // Waits until it is this place's turn, or until `until`; whether it is.
    bool awaitTurn(SliceClock::time_point until);
    // Whether it is this place's turn now.
    bool hasTurn() const;
    // When this place's wait makes the lock starving.
    SliceClock::time_point starvesAt() const noexcept { return joined_ + line_.starvingAfter_; }
    // The lock is starving: this place, whose turn it is, has waited past starvesAt().
    void starve();

    // Runs `ask` (the question to the host whether to stop) with the place away: the line
    // passes over it meanwhile, and it keeps its place. The host may run a signal handler
    // there that takes this lock itself, or waits for a thread behind it in the line.
    template <class Ask>
    void awayFor(Ask&& ask) {
        const Away away(*this);
        ask();
    }

private:
    friend struct LinePlaces;
    struct Away {
        explicit Away(Place& place) noexcept : place(place) { place.setAway(true); }
        ~Away() { place.setAway(false); }
        Away(const Away&) = delete;
        Away& operator=(const Away&) = delete;
        Place& place;
    };
    void setAway(bool away) noexcept;

    WaitingLine& line_;
    const std::thread::id thread_ = std::this_thread::get_id();
    const SliceClock::time_point joined_ = SliceClock::now();
    bool away_ = false;
    Place* previous_ = nullptr;
    Place* next_ = nullptr;
    std::condition_variable turnCame_;
};

}  // namespace orv
