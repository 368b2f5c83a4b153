#pragma once

#include <memory>
#include <utility>

#include "orv/base/order_mutex.hpp"
#include "orv/fork/fork_safe_mutex.hpp"

namespace orv {

class DeviceLink;

// What a driver's operations run under: one operation at a time (recursive, so an operation
// may run others of its driver), and the link each one uses. Let go while the host's code runs
// on the thread holding it (OrderMutex): an operation that runs none keeps the device to
// itself; one that hands a command to a web host or an application's link, or calls a
// Python override, lets other operations of the device run meanwhile.
//
// A new link is published without waiting for anything: a busy instrument never holds up the
// web hand-over. The outermost hold of an operation fixes the link it started with, kept by
// the operation's thread also while the lock is let go, so one operation's commands (and a
// batch a web link is collecting) never go to two links; the next operation takes the new one.
class OperationLock : public OrderMutex {
public:
    explicit OperationLock(std::shared_ptr<DeviceLink> link) : published_(std::move(link)) {}

    // The link of the operation this thread is in, else the one published last.
    std::shared_ptr<DeviceLink> link() const;
    // Makes `link` the one later operations start with, and the link of the operation this
    // thread is in (its own change); returns the link replaced, for the caller to let go of
    // after its own locks (a host's link may need the host to go).
    std::shared_ptr<DeviceLink> publish(std::shared_ptr<DeviceLink> link);

private:
    void began() override;
    std::shared_ptr<void> ended() override;
    void resumed(std::shared_ptr<void> kept) override;

    // Read and written only by the thread holding the lock.
    std::shared_ptr<DeviceLink> started_;
    mutable ForkSafeMutex publishedMutex_;  // held only to read or swap the pointer
    std::shared_ptr<DeviceLink> published_;
};

}  // namespace orv
