#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "orv/fork/after_fork.hpp"
#include "orv/fork/holding_thread.hpp"
#include "orv/lock_handover/held_locks.hpp"

namespace orv {

// A standard mutex (plain, recursive or timed) that a forked child finds as it finds a Python
// threading.RLock: still held by its thread where the forking thread held it (that thread goes
// on in the child, and lets go as it unwinds), free where another thread did, since that
// thread does not exist there. The standard mutex alone stays held in the child for good by a
// thread of the parent; a recursive one even by the forking thread, whose release the system
// refuses there, as it knows the holder by an id the child's thread no longer has. Every lock
// of the core is one of these; a Lockable, as the mutex it holds. Each counts itself for the
// thread holding it (held_locks.hpp), once whatever its depth.
template <class Mutex>
class ForkSafe {
public:
    ForkSafe() = default;
    ForkSafe(const ForkSafe&) = delete;
    ForkSafe& operator=(const ForkSafe&) = delete;

    void lock() {
        mutex_.lock();
        noteTaken();
    }
    bool try_lock() {
        if (!mutex_.try_lock()) return false;
        noteTaken();
        return true;
    }
    template <class TimePoint>
    bool try_lock_until(const TimePoint& until) {
        if (!mutex_.try_lock_until(until)) return false;
        noteTaken();
        return true;
    }
    void unlock() {
        const bool last = holder_.leave();
        mutex_.unlock();
        // After the mutex is free: the thread's deferred work for the host may run here.
        if (last) held_locks::noteReleased();
    }

private:
    void noteTaken() {
        if (holder_.enter()) held_locks::noteTaken();
    }

    // The holder is read only here, where no other thread runs: a thread that took the mutex
    // but had not yet noted it when the fork came is one the child does not have, and the
    // mutex is free there as it should be.
    void resetInChild(std::thread::id forker) noexcept {
        const unsigned kept = holder_.keepInChild(forker);
        std::construct_at(&mutex_);
        for (unsigned i = 0; i < kept; ++i) (void)mutex_.try_lock();
    }

    Mutex mutex_;
    HoldingThread holder_;
    // Last, so that it leaves the list before the mutex goes.
    AfterFork afterFork_{this, [](void* self, std::thread::id forker) noexcept {
                             static_cast<ForkSafe*>(self)->resetInChild(forker);
                         }};
};

using ForkSafeMutex = ForkSafe<std::mutex>;

}  // namespace orv
