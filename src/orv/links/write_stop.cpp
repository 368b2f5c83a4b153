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
    if (--holders_ == 0 && fd_ >= 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] ssize_t n = ::read(fd_, &count, sizeof count);
    }
}

}  // namespace orv
