#pragma once

#include <cstdint>

namespace orv {

// The calling thread's stack block as the system gives it (it holds the thread's
// thread-local storage too), found once per thread; empty (low == high) when the system does
// not say.
struct ThreadStack {
    std::uintptr_t low = 0;
    std::uintptr_t high = 0;

    std::uintptr_t size() const { return high - low; }
    bool holds(const void* address) const {
        const auto at = reinterpret_cast<std::uintptr_t>(address);
        return at >= low && at < high;
    }
};

const ThreadStack& thisThreadsStack();

}  // namespace orv
