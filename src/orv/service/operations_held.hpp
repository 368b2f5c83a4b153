#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "orv/base/stoppable_mutex.hpp"
#include "orv/service/device.hpp"

namespace orv {

// The operation locks of every given driver, held for the scope: a change to all the drivers
// made under them is all or none. A stop request (Ctrl-C) during a wait leaves the scope
// unmade, with every lock let go. No lock is held while waiting for another: an operation
// running on one driver may call into another from a host callback.
class OperationsHeld {
public:
    explicit OperationsHeld(const std::vector<std::shared_ptr<Device>>& drivers);

private:
    std::vector<std::unique_lock<StoppableRecursiveMutex>> locks_;
};

}  // namespace orv
