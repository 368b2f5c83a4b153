#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "orv/base/stoppable_mutex.hpp"
#include "orv/fork/after_fork.hpp"
#include "orv/fork/fork_safe_mutex.hpp"

namespace orv {

class DeviceLink;

// What a driver's operations run under: one operation at a time (recursive, so an operation
// may run others of its driver), and the link each one uses.
//
// A new link is published without waiting for anything: a busy instrument never holds up the
// web hand-over, and nothing here is held while the host's code runs. The outermost hold of an
// operation fixes the link it started with, so one operation's commands (and a batch a web
// link is collecting) never go to two links; the next operation takes the new one.
class OperationLock {
public:
    explicit OperationLock(std::shared_ptr<DeviceLink> link) : published_(std::move(link)) {}
    OperationLock(const OperationLock&) = delete;
    OperationLock& operator=(const OperationLock&) = delete;

    // A Lockable. lock() throws StopRequest when a stop ends the wait.
    void lock();
    bool try_lock();
    void unlock();

    // The link of the operation this thread is in, else the one published last.
    std::shared_ptr<DeviceLink> link() const;
    // Makes `link` the one later operations start with, and the link of the operation this
    // thread is in (its own change); returns the link replaced, for the caller to let go of
    // after its own locks (a host's link may need the host to go).
    std::shared_ptr<DeviceLink> publish(std::shared_ptr<DeviceLink> link);

private:
    bool heldHere() const {
        return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }
    void enter();
    // A forked child finds the operation another thread ran gone with that thread, as the
    // mutex beneath finds it; the forking thread's own goes on there. The link it started with
    // is left as it is: letting go of it may run a link's code, which a fork step must not.
    void resetInChild(std::thread::id forker) noexcept;

    StoppableRecursiveMutex mutex_;
    std::atomic<std::thread::id> owner_{};
    // Read and written only by the thread holding mutex_.
    int depth_ = 0;
    std::shared_ptr<DeviceLink> started_;
    mutable ForkSafeMutex publishedMutex_;  // held only to read or swap the pointer
    std::shared_ptr<DeviceLink> published_;
    AfterFork afterFork_{this, [](void* self, std::thread::id forker) noexcept {
                             static_cast<OperationLock*>(self)->resetInChild(forker);
                         }};
};

}  // namespace orv
