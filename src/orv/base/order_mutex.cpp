/*
 * Counts each hold twice, in the recursive mutex and in holder_, and runs the turn's hooks only
 * when a turn starts or stops, with the lock held.
 */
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
    // Tested before holder_.leave() lowers the depth: at 1 this is the last hold, so the turn ends
    // here.
    if (holder_.depth() == 1) finished = leave();
    holder_.leave();
    mutex_.unlock();
}

void OrderMutex::enter() {
    if (!holder_.enter()) return;
    noteEntered();
    began();
}

std::shared_ptr<void> OrderMutex::leave() {
    std::shared_ptr<void> kept = ended();
    noteLeft();
    return kept;
}

OrderMutex::Kept OrderMutex::letGo() noexcept {
    Kept kept{holder_.depth(), leave()};
    const unsigned depth = holder_.leaveAll();
    for (unsigned i = 0; i < depth; ++i) mutex_.unlock();
    return kept;
}

void OrderMutex::takeBack(Kept kept) noexcept {
    mutex_.lockKeepingStops();
    // For depth 3, lockKeepingStops() took one level and this loop takes the other two.
    for (unsigned i = 1; i < kept.depth; ++i) (void)mutex_.try_lock();  // held: at once
    holder_.enterAgain(kept.depth);
    noteEntered();
    resumed(std::move(kept.state));
}

}  // namespace orv
