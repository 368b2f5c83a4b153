#pragma once

#include <cstdint>
#include <string>

#include "orv/fork/after_fork.hpp"
#include "orv/fork/fork_safe_mutex.hpp"

namespace orv {

// A turn that the processes of one user on this host take one at a time, held for the
// lifetime of the object: an exclusive flock() on a file in a private folder. The kernel lets
// the lock go when the holding process ends in any way (SIGKILL included), so a process that
// dies in its turn never keeps the others waiting.
//
// The lock belongs to the open file, which every copy of the descriptor shares. So the
// descriptor is close-on-exec from the call that opens it (a program started meanwhile holds
// no copy), the holder lets go with LOCK_UN before it closes (which ends the lock for every
// copy, a forked child's included), and a forked child closes its copy at once without
// letting go (that would end the parent's turn): a child never holds its parent's turn, nor
// keeps it past the parent's death. A fork waits while the file is being opened, so no copy
// escapes that count.
class HostTurn {
public:
    // The longest wait in all, in the longest turns a wait allows.
    static constexpr double kTurnsLimit = 6;

    // Takes the turn at the lock file `name` in `folder` (made if missing, mode 0600): the lock
    // is asked for every few milliseconds, and whether to stop between the asks (throws
    // StopRequest). The wait gives up when one turn, another process's, has lasted `limit`
    // seconds, or after kTurnsLimit times that in all while others take turn after turn; held()
    // says whether the turn came. OSError when the folder is not one of the user's own
    // (openPrivateFolder) or the file cannot be opened or locked.
    HostTurn(const std::string& folder, const std::string& name, double limit);
    ~HostTurn();
    HostTurn(const HostTurn&) = delete;
    HostTurn& operator=(const HostTurn&) = delete;

    bool held() const { return held_; }

private:
    void open(const std::string& folder, const std::string& name);
    void wait(double limit);
    std::uint64_t turnsTaken() const;
    void countTurn(std::uint64_t seen);
    void close() noexcept;
    void closeInChild() noexcept;

    std::string path_;
    // Held while the descriptors are opened or closed: a fork's prepare step takes it.
    ForkSafeMutex mutex_;
    int folder_ = -1;
    int fd_ = -1;
    bool held_ = false;
    // After the mutex its steps take, so that it leaves the fork registry before the mutex goes.
    AfterFork afterFork_{
        this,
        AfterFork::Steps{[](void* self) noexcept { static_cast<HostTurn*>(self)->mutex_.lock(); },
                         [](void* self) noexcept { static_cast<HostTurn*>(self)->mutex_.unlock(); },
                         [](void* self, std::thread::id) noexcept {
                             static_cast<HostTurn*>(self)->closeInChild();
                         }}};
};

}  // namespace orv
