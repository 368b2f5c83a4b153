#include "orv/discovery/host_turn.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

#include "orv/base/clock.hpp"
#include "orv/base/runtime_folder.hpp"
#include "orv/base/stop.hpp"
#include "orv/pysem/errors.hpp"

namespace orv {

namespace {

// Short beside a turn (a listening window), long enough to cost nothing.
constexpr auto kLockPoll = std::chrono::milliseconds(2);

}  // namespace

HostTurn::HostTurn(const std::string& folder, const std::string& name, double limit)
    : path_(folder + "/" + name) {
    try {
        open(folder, name);
        wait(limit);
    } catch (...) {
        close();
        throw;
    }
}

HostTurn::~HostTurn() { close(); }

// A file in the user's own folder: no one else can have put a link or a FIFO there, and
// O_NOFOLLOW refuses a link all the same.
void HostTurn::open(const std::string& folder, const std::string& name) {
    std::lock_guard lock(mutex_);
    folder_ = openPrivateFolder(folder);
    fd_ = ::openat(folder_, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                   0600);
    if (fd_ < 0) throw OSError(errno, path_);
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw OSError(errno, path_);
    if (!S_ISREG(st.st_mode)) throw OSError(EINVAL, path_);
}

// The kernel's own wait for a flock cannot be stopped but by a signal: the lock is asked for
// without waiting, again and again, with a question whether to stop between. Nor does it
// serve waiters in order: whoever asks first after a release wins, so a waiter may lose
// several turns in a row while others scan in loops. The wait ends only when one turn has
// lasted `limit` (the count of turns, which each holder moves on, stood still that long), or
// after kTurnsLimit times that in all.
void HostTurn::wait(double limit) {
    SystemClock clock;
    const double start = clock.monotonic();
    double moved = start;
    std::uint64_t seen = turnsTaken();
    for (;;) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            held_ = true;
            countTurn(seen);
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) throw OSError(errno, path_);
        const double now = clock.monotonic();
        if (const std::uint64_t turns = turnsTaken(); turns != seen) {
            seen = turns;
            moved = now;
        }
        if (now - moved >= limit || now - start >= limit * kTurnsLimit) return;
        std::this_thread::sleep_for(kLockPoll);
        stopPoint();
    }
}

// The count of turns taken is the file's first bytes: a holder that dies while it writes them
// leaves bytes that only look like another count.
std::uint64_t HostTurn::turnsTaken() const {
    std::uint64_t turns = 0;
    return ::pread(fd_, &turns, sizeof turns, 0) == static_cast<ssize_t>(sizeof turns) ? turns : 0;
}

void HostTurn::countTurn(std::uint64_t seen) {
    const std::uint64_t next = std::max(seen, turnsTaken()) + 1;
    (void)!::pwrite(fd_, &next, sizeof next, 0);
}

void HostTurn::close() noexcept {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) {
        if (held_) (void)::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
    if (folder_ >= 0) ::close(folder_);
    fd_ = folder_ = -1;
    held_ = false;
}

// The fork's prepare step holds the mutex; the copies are closed without letting go of the lock,
// which is the parent's.
void HostTurn::closeInChild() noexcept {
    if (fd_ >= 0) ::close(fd_);
    if (folder_ >= 0) ::close(folder_);
    fd_ = folder_ = -1;
    held_ = false;
    mutex_.unlock();
}

}  // namespace orv
