#pragma once

#include <mutex>
#include <utility>

#include "orv/base/slice_clock.hpp"
#include "orv/base/stop.hpp"
#include "orv/base/waiting_line.hpp"
#include "orv/fork/fork_safe_mutex.hpp"

namespace orv {

// A lock that another thread may hold for a whole operation of its own (a link through a
// silent exchange, a driver through its commands, a table manager through a file or a
// request). Taken at once, it costs what the plain mutex costs, and a load more; a thread that
// has to wait takes its place in the lock's line (waiting_line.hpp). A free lock goes to
// whoever asks first, and so threads that take it in loops keep the speed of one that has it
// alone; a waiter that has waited kStarvingAfter makes everyone go behind the line until it
// and those ahead of it have had their turns, so none waits for longer than that and the
// holds of those ahead of it. The wait goes in slices of kStopCheckSeconds with a question to
// checkStop() between them, so a Ctrl-C ends it on the waiting thread (lock() throws StopRequest
// and the line goes on without it) while the holder goes on undisturbed. try_lock() takes a free
// lock even past a line: it never waits, so it holds nobody up for more than its own hold.
// A Lockable: std::lock_guard and std::unique_lock take it as they take a mutex. A forked
// child finds it as ForkSafe says, and its line without the threads the child does not have.
template <class TimedMutex>
class BasicStoppableMutex {
public:
    BasicStoppableMutex() = default;
    // `starvingAfter` in place of kStarvingAfter (zero: every waiter served in turn).
    explicit BasicStoppableMutex(SliceClock::duration starvingAfter) : line_(starvingAfter) {}

    void lock() {
        if (mayTakeAtOnce() && mutex_.try_lock()) return;
        waitInLine([] { checkStop(); });
    }
    // lock() for a wait that must not throw (a lock taken back where the thread's own code
    // goes on): a stop met meanwhile is kept for the thread (keepStop) and the wait goes on.
    void lockKeepingStops() noexcept {
        if (mayTakeAtOnce() && mutex_.try_lock()) return;
        waitInLine([] {
            try {
                askHostToStop();
            } catch (StopRequest& stop) {
                keepStop(std::move(stop));
            }
        });
    }
    bool try_lock() { return mutex_.try_lock(); }
    void unlock() { mutex_.unlock(); }

private:
    // No waiter has waited long, or this thread holds it already (a recursive hold, which
    // waits for no one).
    bool mayTakeAtOnce() const noexcept { return !line_.starving() || mutex_.heldHere(); }

    template <class Ask>
    void waitInLine(const Ask& ask) {
        WaitingLine::Place place(line_);
        for (;;) {
            const auto until = SliceClock::now() + kLockSlice;
            while (place.awaitTurn(until) && takeAsFirst(place, until)) {
                if (place.hasTurn()) return;
                // A place ahead came back from its question while this one waited: its turn.
                mutex_.unlock();
            }
            place.awayFor(ask);
        }
    }

    // Waits for the mutex as the line's first, until `until`; whether it took it. Threads
    // arriving may take it first until this one has waited past the bound.
    bool takeAsFirst(WaitingLine::Place& place, SliceClock::time_point until) {
        if (!line_.starving()) {
            const auto starvesAt = place.starvesAt();
            if (starvesAt >= until) return mutex_.try_lock_until(until);
            if (mutex_.try_lock_until(starvesAt)) return true;
            place.starve();
        }
        return mutex_.try_lock_until(until);
    }

    ForkSafe<TimedMutex> mutex_;
    WaitingLine line_{kStarvingAfter};
};

using StoppableMutex = BasicStoppableMutex<std::timed_mutex>;
// The thread that holds it takes it again at once, without a wait and without a question.
using StoppableRecursiveMutex = BasicStoppableMutex<std::recursive_timed_mutex>;

}  // namespace orv
