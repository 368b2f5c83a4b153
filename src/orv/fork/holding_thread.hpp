#pragma once

#include <atomic>
#include <thread>
#include <utility>

namespace orv {

// Which thread holds a lock, and how deeply, as the lock's own account of it; and the one rule
// of what a forked child keeps of a hold: the forking thread's goes on there (that thread
// lets go as it unwinds), another thread's is gone with that thread. Changed only by the
// holding thread, under the lock it describes; the holder may be read from any thread.
class HoldingThread {
public:
    // The calling thread holds once more; true for its outermost hold.
    bool enter() noexcept {
        if (depth_++ > 0) return false;
        thread_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        return true;
    }
    // The calling thread holds once less; true when that was its outermost hold.
    bool leave() noexcept {
        if (--depth_ > 0) return false;
        thread_.store(std::thread::id(), std::memory_order_relaxed);
        return true;
    }
    // Lets go of every hold at once; returns how many there were.
    unsigned leaveAll() noexcept {
        thread_.store(std::thread::id(), std::memory_order_relaxed);
        return std::exchange(depth_, 0u);
    }
    // The calling thread holds `depth` times again (what leaveAll returned).
    void enterAgain(unsigned depth) noexcept {
        depth_ = depth;
        thread_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }

    bool heldHere() const noexcept {
        return thread_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }
    unsigned depth() const noexcept { return depth_; }

    // In a forked child, before anything else runs there: forgets a hold of a thread other
    // than `forker`, and returns the depth the child keeps.
    unsigned keepInChild(std::thread::id forker) noexcept {
        if (thread_.load(std::memory_order_relaxed) != forker) leaveAll();
        return depth_;
    }

private:
    std::atomic<std::thread::id> thread_{};
    unsigned depth_ = 0;
};

}  // namespace orv
