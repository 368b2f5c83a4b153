#include "orv/links/write_stop.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace orv {

WriteStop::WriteStop() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WriteStop::~WriteStop() {
    if (fd_ >= 0) ::close(fd_);
}

bool WriteStop::requested() const {
    std::lock_guard lock(mutex_);
    return holders_ > 0;
}

void WriteStop::raise() {
    std::lock_guard lock(mutex_);
    if (holders_++ == 0 && fd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
    }
}

void WriteStop::lower() {
    std::lock_guard lock(mutex_);
    if (holders_ == 0) return;  // a hold the forking thread had, in the child that renewed it
    if (--holders_ == 0 && fd_ >= 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] ssize_t n = ::read(fd_, &count, sizeof count);
    }
}

// The event is shared with the parent through the inherited descriptor: a closer in either
// process would wake the other's waiting writes, which would then spin until it let go, and a
// hold of a parent's thread would stop the child's writes for good. The child gets an event of
// its own, raised by no one: the closers that held it are the parent's threads.
void WriteStop::renewInChild() noexcept {
    holders_ = 0;
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

}  // namespace orv
