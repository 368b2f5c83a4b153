#pragma once

#include <atomic>
#include <condition_variable>
#include <thread>

#include "orv/base/slice_clock.hpp"

namespace orv {

// The threads waiting for one lock, in the order they began to wait. Who holds the lock is
// its mutex's business; the line says only whose turn it is to take it next: its first place
// that is not away. So a thread that lets the lock go and asks for it again at once goes
// behind those already waiting, and a waiter waits for no more than the holds of the threads
// ahead of it.
//
// The places of every line are one list, in the order they were joined (a handful of threads
// wait at a time); a lock keeps only the count of its own, so that one nobody waits for costs
// a load more than its mutex. A forked child keeps the forking thread's places and finds every
// other one gone with its thread: it never waits for the turn of a thread it does not have.
class WaitingLine {
public:
    WaitingLine() = default;
    WaitingLine(const WaitingLine&) = delete;
    WaitingLine& operator=(const WaitingLine&) = delete;

    // No thread waits. A thread that found the lock taken and is joining now goes behind
    // one that takes it meanwhile: a turn lost once, at the moment it began to wait.
    bool empty() const noexcept { return waiting_.load(std::memory_order_relaxed) == 0; }

    class Place;

private:
    friend struct LinePlaces;
    std::atomic<unsigned> waiting_{0};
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
    bool away_ = false;
    Place* previous_ = nullptr;
    Place* next_ = nullptr;
    std::condition_variable turnCame_;
};

}  // namespace orv
