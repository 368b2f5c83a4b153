#include "orv/service/operation_lock.hpp"

#include <utility>

namespace orv {

void OperationLock::lock() {
    mutex_.lock();
    enter();
}

bool OperationLock::try_lock() {
    if (!mutex_.try_lock()) return false;
    enter();
    return true;
}

void OperationLock::enter() {
    if (depth_++ > 0) return;
    {
        std::lock_guard lock(publishedMutex_);
        started_ = published_;
    }
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void OperationLock::unlock() {
    std::shared_ptr<DeviceLink> finished;  // let go of after the lock: it may be a host's
    if (--depth_ == 0) {
        owner_.store(std::thread::id(), std::memory_order_relaxed);
        finished.swap(started_);
    }
    mutex_.unlock();
}

void OperationLock::resetInChild(std::thread::id forker) noexcept {
    if (owner_.load(std::memory_order_relaxed) == forker) return;
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    depth_ = 0;
}

std::shared_ptr<DeviceLink> OperationLock::link() const {
    if (heldHere()) return started_;
    std::lock_guard lock(publishedMutex_);
    return published_;
}

std::shared_ptr<DeviceLink> OperationLock::publish(std::shared_ptr<DeviceLink> link) {
    if (heldHere()) started_ = link;
    std::lock_guard lock(publishedMutex_);
    published_.swap(link);
    return link;
}

}  // namespace orv
