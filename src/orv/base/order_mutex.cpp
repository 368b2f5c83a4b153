#include "orv/base/order_mutex.hpp"

#include <utility>

namespace orv {

void OrderMutex::lock() {
    mutex_.lock();
    enter();
}

bool OrderMutex::try_lock() {
    if (!mutex_.try_lock()) return false;
    enter();
    return true;
}

void OrderMutex::unlock() {
    std::shared_ptr<void> finished;  // let go of after the lock
    if (depth_ == 1) finished = leave();
    --depth_;
    mutex_.unlock();
}

void OrderMutex::enter() {
    if (depth_++ > 0) return;
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    noteEntered();
    began();
}

std::shared_ptr<void> OrderMutex::leave() {
    std::shared_ptr<void> kept = ended();
    noteLeft();
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    return kept;
}

OrderMutex::Kept OrderMutex::letGo() noexcept {
    Kept kept{depth_, leave()};
    const unsigned depth = std::exchange(depth_, 0u);
    for (unsigned i = 0; i < depth; ++i) mutex_.unlock();
    return kept;
}

void OrderMutex::takeBack(Kept kept) noexcept {
    mutex_.lockKeepingStops();
    for (unsigned i = 1; i < kept.depth; ++i) (void)mutex_.try_lock();  // held: at once
    depth_ = kept.depth;
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    noteEntered();
    resumed(std::move(kept.state));
}

void OrderMutex::resetInChild(std::thread::id forker) noexcept {
    if (owner_.load(std::memory_order_relaxed) == forker) return;
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    depth_ = 0;
}

}  // namespace orv
