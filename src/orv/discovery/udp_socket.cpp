#include "orv/discovery/udp_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "orv/discovery/os_error.hpp"
#include "orv/fork/after_fork.hpp"
#include "orv/fork/fork_safe_mutex.hpp"

namespace orv {

namespace {

sockaddr_in endpoint(const std::string& ip, int port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    // A NUL would end the text the system reads: "ip\0junk" is no address either.
    if (ip.find('\0') != std::string::npos || inet_pton(AF_INET, ip.c_str(), &sa.sin_addr) != 1) {
        throw osError(EADDRNOTAVAIL);
    }
    return sa;
}

class UdpSocket : public DatagramSocket {
public:
    // Close-on-exec from the call that makes it: a program started meanwhile (a scan's port is
    // shared through SO_REUSEPORT) would otherwise take half of every later scan's replies.
    explicit UdpSocket(double timeout) {
        {
            std::lock_guard lock(opening_);
            fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        }
        if (fd_ < 0) throw osError(errno);
        setFlag(SO_BROADCAST);
        setFlag(SO_REUSEADDR);
#ifdef __linux__
        setFlag(SO_REUSEPORT);  // other systems give it a different meaning
#endif
        if (!applyTimeout(timeout)) fail();
    }
    ~UdpSocket() override { closeFd(); }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    void bind(const std::string& ip, int port) override {
        sockaddr_in sa = endpoint(ip, port);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) throw osError(errno);
    }

    void sendTo(std::string_view data, const std::string& ip, int port) override {
        // A lock-step transfer sends thousands of packets to one peer.
        if (ip != lastIp_ || port != lastPort_) {
            lastAddress_ = endpoint(ip, port);
            lastIp_ = ip;
            lastPort_ = port;
        }
        if (::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&lastAddress_),
                     sizeof lastAddress_) < 0)
            throwFailure(errno);
    }

    std::optional<Datagram> receive(std::size_t max_bytes) override {
        std::vector<char>& buf = buffer_;
        if (buf.size() < max_bytes) buf.resize(max_bytes);
        sockaddr_in from{};
        socklen_t len = sizeof from;
        for (;;) {
            ssize_t n =
                ::recvfrom(fd_, buf.data(), max_bytes, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n >= 0) {
                char ip[INET_ADDRSTRLEN] = {};
                inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
                return Datagram{std::string(buf.data(), static_cast<std::size_t>(n)), ip,
                                ntohs(from.sin_port)};
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
            if (errno != EINTR) throwFailure(errno);
        }
    }

    void setTimeout(double seconds) override {
        if (!applyTimeout(seconds)) throw osError(errno);
    }

    void watchUnreachable() override {
#ifdef __linux__
        int one = 1;
        if (::setsockopt(fd_, IPPROTO_IP, IP_RECVERR, &one, sizeof one) != 0) throw osError(errno);
        watching_ = true;
#endif
    }

private:
    bool applyTimeout(double seconds) {
        timeval tv{};
        tv.tv_sec = static_cast<time_t>(seconds);
        tv.tv_usec = static_cast<suseconds_t>(std::lround((seconds - tv.tv_sec) * 1e6));
        if (tv.tv_usec >= 1000000) {
            tv.tv_sec += 1;
            tv.tv_usec -= 1000000;
        }
        // A zero timeval would mean "wait for ever".
        if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;
        return ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
    }
    void setFlag(int option) {
        int one = 1;
        if (::setsockopt(fd_, SOL_SOCKET, option, &one, sizeof one) != 0) fail();
    }
    [[noreturn]] void fail() {
        int err = errno;
        closeFd();
        throw osError(err);
    }
    // Under the lock a fork's prepare step takes: a child must not close the number again,
    // which another descriptor may have by then.
    void closeFd() noexcept {
        std::lock_guard lock(opening_);
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // A failed send or receive of a watching socket is the refusal the error queue explains,
    // when it holds one; it names the destination of every datagram that came back.
    [[noreturn]] void throwFailure(int err) {
        std::vector<PeerUnreachable::Endpoint> refused;
#ifdef __linux__
        while (watching_) {
            sockaddr_in dest{};
            char control[512];
            char payload[1];
            iovec iov{payload, sizeof payload};
            msghdr msg{};
            msg.msg_name = &dest;
            msg.msg_namelen = sizeof dest;
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            if (::recvmsg(fd_, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) break;
            char ip[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &dest.sin_addr, ip, sizeof ip);
            refused.push_back({ip, ntohs(dest.sin_port)});
        }
#endif
        if (refused.empty()) throw osError(err);
        throw PeerUnreachable(err, std::move(refused));
    }

    // A forked child does not have the thread using the socket (a scan's worker, a transfer's
    // caller), so no one there would use or close it; left open, it would share the port with
    // every later scan, the child's own and, after the parent's socket is closed, the
    // parent's, and take part of their replies. The socket stays open where the forking thread
    // is its user. A fork waits while the socket is made or closed, so no copy escapes that count.
    void closeInChild(std::thread::id forker) noexcept {
        if (user_ != forker && fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        opening_.unlock();
    }

    int fd_ = -1;
    const std::thread::id user_ = std::this_thread::get_id();
    // Held while the socket is made or closed: a fork's prepare step takes it.
    ForkSafeMutex opening_;
    AfterFork afterFork_{
        this, AfterFork::Steps{
                  [](void* self) noexcept { static_cast<UdpSocket*>(self)->opening_.lock(); },
                  [](void* self) noexcept { static_cast<UdpSocket*>(self)->opening_.unlock(); },
                  [](void* self, std::thread::id forker) noexcept {
                      static_cast<UdpSocket*>(self)->closeInChild(forker);
                  }}};
    bool watching_ = false;
    std::vector<char> buffer_;
    std::string lastIp_;
    int lastPort_ = -1;
    sockaddr_in lastAddress_{};
};

}  // namespace

PeerUnreachable::PeerUnreachable(int err, std::vector<Endpoint> refused)
    : OSError(osError(err)), err_(err), refused_(std::move(refused)) {}

bool PeerUnreachable::refused(const std::string& ip, int port) const {
    for (const Endpoint& e : refused_)
        if (e.ip == ip && e.port == port) return true;
    return false;
}

DatagramSocketFactory systemDatagramSockets() {
    return [](double timeout) -> std::unique_ptr<DatagramSocket> {
        return std::make_unique<UdpSocket>(timeout);
    };
}

}  // namespace orv
