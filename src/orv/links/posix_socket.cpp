#include <arpa/inet.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "orv/links/poll_deadline.hpp"
#include "orv/links/socket.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/text_encode.hpp"

namespace orv::net {

SocketError SocketError::fromErrno(int err) {
    return SocketError(fmt::format("[Errno {}] {}", err, std::strerror(err)), false);
}

SocketError SocketError::timedOut() { return SocketError("timed out", true); }

SocketError SocketError::closedByPeer() { return SocketError("connection closed by peer", false); }

namespace {

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;  // a lost peer is an error result, never a signal
#else
constexpr int kSendFlags = 0;
#endif

// A reply never needs more than this; a larger request still reads at most what is there.
constexpr std::size_t kMaxRead = std::size_t{1} << 20;

#ifdef POLLRDHUP
constexpr short kPeerHangUp = POLLRDHUP;  // the peer's close, even with its data still unread
#else
constexpr short kPeerHangUp = 0;
#endif

std::string addressText(const sockaddr_in& a) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return fmt::format("('{}', {})", text, ntohs(a.sin_port));
}

sockaddr_in resolve(const std::string& host, std::int64_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    // The system reads a host only up to a NUL: the part before it must not be reached.
    if (host.find('\0') != std::string::npos) {
        throw TypeError("host name must not contain null character");
    }
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) == 1) return addr;
    // A name holding a surrogate is refused as Python's idna codec refuses it, before a lookup.
    if (const std::optional<std::string> bad = pysem::firstSurrogate(host)) {
        throw UnicodeError("encoding with 'idna' codec failed (UnicodeError: Invalid character " +
                           pysem::strRepr(*bad) + ")");
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc == EAI_SYSTEM) throw SocketError::fromErrno(errno);
    if (rc != 0) throw SocketError(fmt::format("[Errno {}] {}", rc, ::gai_strerror(rc)), false);
    addr.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return addr;
}

class PosixSocket final : public Socket {
public:
    PosixSocket() {
        // Close-on-exec from the call that makes it: a flag set after it leaves a moment in
        // which a program another thread starts takes the link along. Always non-blocking
        // underneath: waits are polls bounded by the time-out.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd_ < 0) throw SocketError::fromErrno(errno);
    }
    ~PosixSocket() override {
        if (fd_ >= 0) ::close(fd_);
    }

    void setTimeout(double seconds) override { timeout_ = seconds; }
    double timeout() const override { return timeout_; }

    void setOption(int level, int option, int value) override {
        if (::setsockopt(fd_, level, option, &value, sizeof value) != 0) {
            throw SocketError::fromErrno(errno);
        }
    }

    void setKeepAliveValues(bool, std::uint32_t, std::uint32_t) override {
        throw SocketError::fromErrno(EOPNOTSUPP);
    }

    void connect(const std::string& host, std::int64_t port) override {
        if (port < 0 || port > 65535) throw OverflowError("connect(): port must be 0-65535.");
        sockaddr_in addr = resolve(host, port);
        const auto deadline = deadlineFromNow();
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return;
        if (errno != EINPROGRESS && errno != EINTR) throw SocketError::fromErrno(errno);
        wait(POLLOUT, deadline);
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) throw SocketError::fromErrno(err);
    }

    void sendAll(std::string_view data) override {
        // The time-out starts at the first wait: a command that goes out at once, as nearly
        // every one does, reads no clock.
        std::optional<std::optional<PollDeadline>> deadline;
        std::size_t sent = 0;
        do {  // once even for no data, so a dead socket still reports its error
            ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, kSendFlags);
            if (n >= 0) {
                sent += static_cast<std::size_t>(n);
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                const bool fresh = !deadline;
                if (fresh) deadline = deadlineFromNow();
                wait(POLLOUT, *deadline, fresh);
            } else if (errno != EINTR) {
                throw SocketError::fromErrno(errno);
            }
        } while (sent < data.size());
    }

    std::string recv(std::size_t max_bytes) override {
        return receive(max_bytes, deadlineFromNow(), Wait::Fresh);
    }

    std::string recvWithin(std::size_t max_bytes, double seconds) override {
        return receive(max_bytes, PollDeadline(seconds), seconds > 0 ? Wait::Fresh : Wait::No);
    }

    std::string recvBy(std::size_t max_bytes, const PollDeadline& end, bool fresh) override {
        return receive(max_bytes, end, fresh ? Wait::Fresh : Wait::Made);
    }

    std::size_t waiting() override {
        int n = 0;
        if (fd_ < 0 || ::ioctl(fd_, FIONREAD, &n) != 0 || n < 0) return 0;
        return static_cast<std::size_t>(n);
    }

    bool peerClosed() override {
        if (fd_ < 0) return false;  // closed here: the next operation reports it
        pollfd p{fd_, static_cast<short>(POLLIN | kPeerHangUp), 0};
        if (::poll(&p, 1, 0) <= 0) return false;
        if (p.revents & (POLLHUP | POLLERR | kPeerHangUp)) return true;
        if (!(p.revents & POLLIN)) return false;
        // Readable: unread data leaves the connection open, the end of the stream does not.
        char next;
        ssize_t n = ::recv(fd_, &next, 1, MSG_PEEK);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }

    bool quiet() override {
        if (fd_ < 0) return false;  // closed here: the next operation reports it
        // Unread bytes, the end of the stream and a failure all wake a poll for these.
        pollfd p{fd_, static_cast<short>(POLLIN | kPeerHangUp), 0};
        return ::poll(&p, 1, 0) == 0;
    }

    double roundTrip() override {
        tcp_info info{};
        socklen_t len = sizeof info;
        if (fd_ < 0 || ::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return 0.0;
        return info.tcpi_rtt * 1e-6;  // microseconds
    }

    void close() override {
        if (fd_ < 0) return;
        int rc = ::close(fd_);
        fd_ = -1;
        if (rc != 0 && errno != ECONNRESET) throw SocketError::fromErrno(errno);
    }

    std::string describe() const override {
        std::string text = fmt::format("<socket.socket{} fd={}, family={}, type={}, proto=0",
                                       fd_ < 0 ? " [closed]" : "", fd_, AF_INET, SOCK_STREAM);
        if (fd_ >= 0) {
            sockaddr_in a{};
            socklen_t len = sizeof a;
            if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
                text += ", laddr=" + addressText(a);
            }
            len = sizeof a;
            if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
                text += ", raddr=" + addressText(a);
            }
        }
        return text + ">";
    }

private:
    // How a read starts: with a wait on a deadline made for it, on one made before it, or
    // without a wait (its caller found bytes waiting).
    enum class Wait { Fresh, Made, No };

    std::string receive(std::size_t max_bytes, const std::optional<PollDeadline>& deadline,
                        Wait start) {
        if (fd_ < 0) throw SocketError::fromErrno(EBADF);
        if (max_bytes == 0) return {};
        // One buffer for the socket's life: a large read costs no allocation of its full size
        // each time, and a short reply comes back in a string of its own size.
        const std::size_t size = std::min(max_bytes, kMaxRead);
        if (buffer_.size() < size) buffer_.resize(size);
        // Wait first: a reply is rarely there the moment its command has gone out, and a
        // read that fails with EAGAIN first would cost one more system call per exchange.
        // A read that may not wait is asked for what is there (its caller found bytes
        // waiting): read first, and look only when nothing was.
        for (bool first = true;; first = false) {
            if (!first) {
                wait(POLLIN, deadline, false);
            } else if (start != Wait::No) {
                wait(POLLIN, deadline, start == Wait::Fresh);
            }
            ssize_t n = ::recv(fd_, buffer_.data(), size, 0);
            if (n >= 0) return std::string(buffer_.data(), static_cast<std::size_t>(n));
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                throw SocketError::fromErrno(errno);
            }
        }
    }

    std::optional<PollDeadline> deadlineFromNow() const {
        if (timeout_ < 0) return std::nullopt;
        return PollDeadline(timeout_);
    }

    // Waits for the socket to become ready; the time-out error once the deadline passes.
    // `fresh`: the deadline was made just before, and its first poll takes its whole span.
    void wait(short events, const std::optional<PollDeadline>& deadline, bool fresh = false) const {
        if (fd_ < 0) throw SocketError::fromErrno(EBADF);
        for (;; fresh = false) {
            pollfd p{fd_, events, 0};
            const timespec span = !deadline ? PollDeadline::sliceSpan()
                                  : fresh   ? deadline->firstPollSpan()
                                            : deadline->pollSpan();
            int rc = ::ppoll(&p, 1, &span, nullptr);
            if (rc > 0) return;
            if (rc == 0) {
                if (deadline && deadline->passed()) throw SocketError::timedOut();
                checkStop();  // a slice of the wait is over
                continue;
            }
            if (errno != EINTR) throw SocketError::fromErrno(errno);
            checkStop();  // a signal cut the wait short: its handler may ask to stop
        }
    }

    int fd_ = -1;
    double timeout_ = -1.0;
    std::vector<char> buffer_;
};

}  // namespace

SocketFactory systemSockets() {
    return [] { return std::unique_ptr<Socket>(std::make_unique<PosixSocket>()); };
}

}  // namespace orv::net
