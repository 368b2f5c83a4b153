#pragma once

#include <memory>
#include <thread>

#include "orv/base/stoppable_mutex.hpp"
#include "orv/fork/after_fork.hpp"
#include "orv/fork/holding_thread.hpp"
#include "orv/lock_handover/held_locks.hpp"

namespace orv {

// A recursive lock that keeps one thing's work in order (a device's operations, the scans of
// a communication service, a link's exchanges), whose holder keeps no reference into what it
// guards across a call of the host's code: it reads that again afterwards. The thread holding
// it lets it go wholly while the host's code runs (held_locks::HostCode) and takes it back
// after, at the depth it had: work that runs none of the host's code keeps its turn whole,
// and a host that calls back in, from any thread, never waits for it. A Lockable; lock()
// waits as StoppableMutex does and throws StopRequest at a stop.
//
// A lock that keeps more for each turn (the link an operation started with) overrides the
// hooks below; they run on the holding thread.
class OrderMutex : public held_locks::OrderLock {
public:
    OrderMutex() = default;
    OrderMutex(const OrderMutex&) = delete;
    OrderMutex& operator=(const OrderMutex&) = delete;

    void lock();
    bool try_lock();
    void unlock();

protected:
    bool heldHere() const { return holder_.heldHere(); }
    // A turn began (the outermost hold, taken or taken back).
    virtual void began() {}
    // The turn ends or is let go: what it kept, handed back by takeBack's resumed(), or let
    // go of once the lock is free (it may need the host to go).
    virtual std::shared_ptr<void> ended() { return nullptr; }
    virtual void resumed(std::shared_ptr<void>) {}

private:
    Kept letGo() noexcept override;
    void takeBack(Kept kept) noexcept override;
    void enter();
    std::shared_ptr<void> leave();
    StoppableRecursiveMutex mutex_;
    HoldingThread holder_;
    // A forked child finds the turn another thread had gone with that thread, as the mutex
    // beneath finds it; the forking thread's own goes on there.
    AfterFork afterFork_{this, [](void* self, std::thread::id forker) noexcept {
                             (void)static_cast<OrderMutex*>(self)->holder_.keepInChild(forker);
                         }};
};

}  // namespace orv
