/*
 * Pairs a mutex-guarded published link with the running operation's own copy, taken in began() and
 * given up in ended().
 */
#include "orv/service/operation_lock.hpp"

#include <mutex>
#include <utility>

namespace orv {

void OperationLock::began() {
    std::lock_guard lock(publishedMutex_);
    started_ = published_;
}

std::shared_ptr<void> OperationLock::ended() { return std::exchange(started_, nullptr); }

void OperationLock::resumed(std::shared_ptr<void> kept) {
    // The cast is valid only for the pointer ended() handed out.
    started_ = std::static_pointer_cast<DeviceLink>(std::move(kept));
}

std::shared_ptr<DeviceLink> OperationLock::link() const {
    if (heldHere()) return started_;
    std::lock_guard lock(publishedMutex_);
    return published_;
}

std::shared_ptr<DeviceLink> OperationLock::publish(std::shared_ptr<DeviceLink> link) {
    // Must precede the swap, which leaves the replaced link in `link`.
    if (heldHere()) started_ = link;
    std::lock_guard lock(publishedMutex_);
    published_.swap(link);
    return link;
}

}  // namespace orv
