#pragma once

#include <thread>

#include "orv/fork/after_fork.hpp"
#include "orv/fork/fork_safe_mutex.hpp"
#include "orv/fork/holding_thread.hpp"

namespace orv {

// Turns at something one thread of the process may do at a time, given in the order they
// were asked for. A plain mutex let a thread that scans in a loop take its next turn before
// the thread waiting beside it woke up: six fast scans in a row while the other waited.
// A waiting thread polls every few milliseconds and asks between polls whether to stop
// (lock() then throws StopRequest and gives up its place). A Lockable, so std::lock_guard
// takes it. A forked child finds it as ForkSafe says: still held where the
// forking thread held it, and without the places of the threads it does not have.
class FairTurns {
public:
    FairTurns() = default;
    FairTurns(const FairTurns&) = delete;
    FairTurns& operator=(const FairTurns&) = delete;

    void lock();
    // Takes the turn only when no one has it and no one waits for it.
    bool try_lock();
    void unlock();

private:
    // A waiting thread's place in line, on its own stack.
    struct Place {
        std::thread::id thread;
        Place* next = nullptr;
    };

    // With the mutex held.
    void lineUp(Place& place);
    bool takeIfFirst(Place& place);
    void leave(Place& place);

    void resetInChild(std::thread::id forker) noexcept;

    ForkSafeMutex mutex_;
    Place* first_ = nullptr;
    HoldingThread holder_;
    AfterFork afterFork_{this, [](void* self, std::thread::id forker) noexcept {
                             static_cast<FairTurns*>(self)->resetInChild(forker);
                         }};
};

}  // namespace orv
