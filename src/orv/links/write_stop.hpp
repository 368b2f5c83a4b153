#pragma once

#include <mutex>

#include "orv/fork/after_fork.hpp"
#include "orv/fork/fork_safe_mutex.hpp"

namespace orv {

// How a thread that closes a link ends a write another thread is blocked in: a device that
// stopped reading would otherwise hold the link, and the closer behind it, until the write's
// time-out. While any closer holds the stop, fd() is readable and requested() is true; a write
// waits on fd() beside its port, so it ends at once.
class WriteStop {
public:
    WriteStop();
    ~WriteStop();
    WriteStop(const WriteStop&) = delete;
    WriteStop& operator=(const WriteStop&) = delete;

    // -1 when no descriptor could be made; writes then see requested() between their waits.
    int fd() const { return fd_; }
    bool requested() const;

    // Raised for the lifetime of the hold; lowered when the last holder lets go.
    class Hold {
    public:
        explicit Hold(WriteStop& stop) : stop_(stop) { stop_.raise(); }
        ~Hold() { stop_.lower(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        WriteStop& stop_;
    };

private:
    void raise();
    void lower();
    void renewInChild() noexcept;

    mutable ForkSafeMutex mutex_;
    int holders_ = 0;
    int fd_;
    AfterFork afterFork_{this, [](void* self, std::thread::id) noexcept {
                             static_cast<WriteStop*>(self)->renewInChild();
                         }};
};

}  // namespace orv
