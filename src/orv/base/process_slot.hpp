#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "orv/fork/fork_safe_mutex.hpp"
#include "orv/fork/on_first_use.hpp"

namespace orv {

// One process-wide replaceable service (the clock, the log sink): readers on any thread get
// the current one; storing nullptr puts the default back. A plain lock, not an atomic
// shared_ptr: GCC's atomic shared_ptr guards its pointer with a lock bit that ThreadSanitizer
// cannot follow, and the readers that run often (log records) keep a copy of their own.
template <class Interface, class Default>
class ProcessSlot {
public:
    std::shared_ptr<Interface> load() const {
        std::lock_guard lock(state().mutex);
        return state().current;
    }
    void store(std::shared_ptr<Interface> next) {
        std::shared_ptr<Interface> previous;  // let go of outside the lock
        std::lock_guard lock(state().mutex);
        previous = std::exchange(state().current, next ? std::move(next) : fallback());
    }

private:
    struct State {
        ForkSafeMutex mutex;
        std::shared_ptr<Interface> current = fallback();
    };
    static std::shared_ptr<Interface> fallback() {
        static constinit const OnFirstUse<std::shared_ptr<Interface>> instance{
            [] { return std::shared_ptr<Interface>(std::make_shared<Default>()); }};
        return *instance;
    }
    static State& state() {
        static constinit OnFirstUse<State> s;
        return *s;
    }
};

}  // namespace orv
