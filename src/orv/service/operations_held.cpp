#include "orv/service/operations_held.hpp"

namespace orv {

// Waits for one lock, then only tries the others; a busy one is waited for next, with the
// ones taken let go first.
OperationsHeld::OperationsHeld(const std::vector<std::shared_ptr<Device>>& drivers) {
    std::size_t waitFor = 0;
    while (!drivers.empty()) {
        locks_.clear();
        locks_.emplace_back(drivers[waitFor]->operationLock());
        std::size_t busy = drivers.size();
        for (std::size_t i = 0; i < drivers.size() && busy == drivers.size(); ++i) {
            if (i == waitFor) continue;
            std::unique_lock lock(drivers[i]->operationLock(), std::try_to_lock);
            if (lock.owns_lock()) {
                locks_.push_back(std::move(lock));
            } else {
                busy = i;
            }
        }
        if (busy == drivers.size()) return;
        waitFor = busy;
    }
}

}  // namespace orv
