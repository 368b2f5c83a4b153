#include "orv/pysem/nesting.hpp"

#include <atomic>
#include <cstdint>
#include <string>

#include "orv/fork/thread_stack.hpp"
#include "orv/pysem/errors.hpp"

namespace orv::pysem {

namespace {

// Kept free below the deepest level a walk may reach: raising the error, unwinding and the
// caller's own work after it run in it.
constexpr std::size_t kReserve = 16 * 1024;

std::atomic<int (*)()> deepestSource{nullptr};

// The lowest address a walk on this thread may use, found once per thread; zero when the
// system does not say, and then no limit is drawn.
const char* stackFloor() {
    thread_local const char* floor = [] {
        const ThreadStack& stack = thisThreadsStack();
        if (stack.size() <= kReserve) return static_cast<const char*>(nullptr);
        return reinterpret_cast<const char*>(stack.low) + kReserve;
    }();
    return floor;
}

}  // namespace

int deepestValue() {
    int (*source)() = deepestSource.load(std::memory_order_acquire);
    return source ? source() : kDeepestValue;
}

void setDeepestValueSource(int (*source)()) {
    deepestSource.store(source, std::memory_order_release);
}

bool stackRoomLeft() {
    const char* floor = stackFloor();
    // Stacks grow down on every platform the library builds for.
    return floor == nullptr || reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) >
                                   reinterpret_cast<std::uintptr_t>(floor);
}

void requireStackRoom(const char* where) {
    if (!stackRoomLeft())
        throw RecursionError(std::string("maximum recursion depth exceeded") + where);
}

}  // namespace orv::pysem
