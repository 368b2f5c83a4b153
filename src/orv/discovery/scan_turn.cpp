#include "orv/discovery/scan_turn.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "orv/base/clock.hpp"
#include "orv/base/stop.hpp"
#include "orv/discovery/os_error.hpp"

namespace orv {

namespace {

// A name in the abstract namespace: a leading NUL, and no file anywhere.
struct AbstractAddress {
    sockaddr_un address{};
    socklen_t length = 0;

    explicit AbstractAddress(std::string_view name) {
        address.sun_family = AF_UNIX;
        const std::size_t n = std::min(name.size(), sizeof address.sun_path - 1);
        std::memcpy(address.sun_path + 1, name.data(), n);
        length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
    }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address); }
};

int streamSocket() { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0); }

double now() { return SystemClock().monotonic(); }

// The id of the process that last listened on the socket at the other end (each holder listens
// again on the line it was handed); 0 when that process is not in this one's PID namespace.
pid_t peerPid(int fd) {
    ucred cred{};
    socklen_t size = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 ? cred.pid : 0;
}

std::string processName(pid_t pid) {
    std::ifstream comm(fmt::format("/proc/{}/comm", pid));
    std::string name;
    std::getline(comm, name);
    return name.empty() ? "?" : name;
}

// A descriptor handed over is taken only when it is the line itself: a listening socket bound
// to the line's name. Anything else (another user's process may bind the name and hand over
// what it likes) is closed.
bool isLine(int fd, const AbstractAddress& line) {
    int listening = 0;
    socklen_t size = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening)
        return false;
    sockaddr_un bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return false;
    return length == line.length && std::memcmp(&bound, &line.address, length) == 0;
}

bool sendLine(int to, int listener) {
    char byte = 'T';
    iovec data{&byte, 1};
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int))> control{};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &listener, sizeof listener);
    return ::sendmsg(to, &message, MSG_NOSIGNAL | MSG_DONTWAIT) == 1;
}

constexpr int kSliceMs = static_cast<int>(kStopCheckSeconds * 1000);

}  // namespace

ScanTurn::ScanTurn(std::string name) : name_(std::move(name)), marker_(name_ + ".holder") {}

ScanTurn::~ScanTurn() {
    release();
    std::lock_guard lock(mutex_);
    closeOwn(place_);
    closeOwn(watching_);
}

ScanTurn::Outcome ScanTurn::take(double bound, const std::function<bool()>& giveUp) {
    double moved = now();
    for (;;) {
        if (giveUp()) return Outcome::Left;
        const Queued queued = bindOrQueue();
        if (queued == Queued::Held) return Outcome::Held;
        if (queued == Queued::Retry) {
            // The name is between its binding and its listening, or its backlog is full:
            // a moment's matter, unless someone binds it without ever listening.
            if (now() - moved >= bound) {
                holder_ = describeHolder();
                return Outcome::Busy;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        const Waited waited = waitInLine(bound, moved, giveUp);
        if (waited == Waited::Held) return Outcome::Held;
        if (waited == Waited::Requeue) {
            moved = now();  // the holder ended without handing on: the line forms anew
            continue;
        }
        // Leaving: a turn that reached us meanwhile goes on to the next in line.
        if (receiveTurn()) {
            if (waited == Waited::Busy) return Outcome::Held;
            release();
        }
        std::lock_guard lock(mutex_);
        closeOwn(place_);
        closeOwn(watching_);
        return waited == Waited::Busy ? Outcome::Busy : Outcome::Left;
    }
}

ScanTurn::Queued ScanTurn::bindOrQueue() {
    const AbstractAddress line(name_);
    std::lock_guard lock(mutex_);
    closeOwn(place_);
    place_ = streamSocket();
    if (place_ < 0) throw osError(errno);
    if (::bind(place_, line.get(), line.length) == 0) {
        if (::listen(place_, SOMAXCONN) != 0) throw osError(errno);
        holdTurn(std::exchange(place_, -1));
        return Queued::Held;
    }
    if (errno != EADDRINUSE) throw osError(errno);
    // The socket that could not take the name joins the line under it.
    if (::connect(place_, line.get(), line.length) == 0) return Queued::InLine;
    const int err = errno;
    closeOwn(place_);
    if (err == ECONNREFUSED || err == EAGAIN) return Queued::Retry;
    throw osError(err);
}

ScanTurn::Waited ScanTurn::waitInLine(double bound, double& moved,
                                      const std::function<bool()>& giveUp) {
    for (;;) {
        if (watching_ < 0) watchMarker();
        std::array<pollfd, 2> fds{pollfd{place_, POLLIN, 0}, pollfd{watching_, POLLIN, 0}};
        const double left = bound - (now() - moved);
        const int ms = std::clamp(static_cast<int>(std::ceil(left * 1000)), 0, kSliceMs);
        if (::poll(fds.data(), fds.size(), ms) < 0 && errno != EINTR) throw osError(errno);
        if (fds[0].revents != 0) {
            if (receiveTurn()) return Waited::Held;
            if ((fds[0].revents & (POLLHUP | POLLERR)) != 0) return Waited::Requeue;
        }
        if (fds[1].revents != 0) {
            std::lock_guard lock(mutex_);
            closeOwn(watching_);
            moved = now();
        }
        if (giveUp()) return Waited::Left;
        if (now() - moved >= bound) {
            holder_ = describeHolder();
            return Waited::Busy;
        }
    }
}

bool ScanTurn::receiveTurn() {
    const AbstractAddress line(name_);
    std::lock_guard lock(mutex_);
    if (place_ < 0) return false;
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) std::array<char, CMSG_SPACE(4 * sizeof(int))> control{};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    if (::recvmsg(place_, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC) <= 0) return false;
    int turn = -1;
    for (cmsghdr* h = CMSG_FIRSTHDR(&message); h; h = CMSG_NXTHDR(&message, h)) {
        if (h->cmsg_level != SOL_SOCKET || h->cmsg_type != SCM_RIGHTS) continue;
        const std::size_t count = (h->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(h) + i * sizeof(int), sizeof fd);
            if (turn < 0 && isLine(fd, line)) {
                turn = fd;
            } else {
                ::close(fd);
            }
        }
    }
    if (turn < 0) return false;
    closeOwn(place_);
    closeOwn(watching_);
    holdTurn(turn);
    return true;
}

// With the mutex held. Listening again makes this process the one the line's peers see; the
// marker tells the waiters when this turn ends.
void ScanTurn::holdTurn(int listener) {
    listener_ = listener;
    (void)::listen(listener_, SOMAXCONN);
    const AbstractAddress marker(marker_);
    ownMarker_ = streamSocket();
    if (ownMarker_ < 0) return;
    if (::bind(ownMarker_, marker.get(), marker.length) != 0 ||
        ::listen(ownMarker_, SOMAXCONN) != 0)
        closeOwn(ownMarker_);  // taken by someone else: waiters then see no turn end
}

void ScanTurn::watchMarker() {
    const AbstractAddress marker(marker_);
    std::lock_guard lock(mutex_);
    watching_ = streamSocket();
    if (watching_ >= 0 && ::connect(watching_, marker.get(), marker.length) != 0)
        closeOwn(watching_);  // no holder shows itself yet: asked again next slice
}

void ScanTurn::release() noexcept {
    std::lock_guard lock(mutex_);
    closeOwn(ownMarker_);
    if (listener_ < 0) return;
    for (;;) {
        const int next = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (next < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            break;  // no one waits: the name goes with the last descriptor
        }
        const bool handed = sendLine(next, listener_);
        ::close(next);
        if (handed) break;  // else that one left the line already
    }
    closeOwn(listener_);
}

std::string ScanTurn::describeHolder() const {
    const AbstractAddress line(name_);
    pid_t pid = watching_ >= 0 ? peerPid(watching_) : 0;
    if (pid == 0) {
        const int probe = streamSocket();
        if (probe >= 0 && ::connect(probe, line.get(), line.length) == 0) pid = peerPid(probe);
        if (probe >= 0) ::close(probe);
    }
    if (pid == 0) return "a process of another PID namespace";
    return fmt::format("process {} ({})", pid, processName(pid));
}

void ScanTurn::closeOwn(int& fd) noexcept {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The fork's prepare step holds the mutex. The copies go without a word to the line: the turn
// and the place in it are the parent's.
void ScanTurn::closeAllInChild() noexcept {
    for (int* fd : {&listener_, &ownMarker_, &place_, &watching_}) closeOwn(*fd);
    mutex_.unlock();
}

}  // namespace orv
