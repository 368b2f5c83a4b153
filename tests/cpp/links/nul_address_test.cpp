// Addresses holding a NUL, handed to the system's sockets and to curl: each would read only
// the part before the NUL and reach that host, which a peer listening there shows.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "orv/base/curl_transfer.hpp"
#include "orv/discovery/udp_socket.hpp"
#include "orv/links/socket.hpp"
#include "orv/pysem/errors.hpp"

namespace orv {
namespace {

const std::string kLoopbackThenJunk("127.0.0.1\0junk", 14);

// A socket of `type` bound to a free loopback port, not blocking, listening when a stream.
class LoopbackPeer {
public:
    explicit LoopbackPeer(int type) : fd_(::socket(AF_INET, type | SOCK_NONBLOCK, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), length), 0);
        EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length), 0);
        port_ = ntohs(addr.sin_port);
        if (type == SOCK_STREAM) {
            EXPECT_EQ(::listen(fd_, 4), 0);
        }
    }
    ~LoopbackPeer() { ::close(fd_); }
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    int port() const { return port_; }
    // Whether anyone connected or sent a datagram.
    bool reached() const {
        if (::accept(fd_, nullptr, nullptr) >= 0) return true;
        char byte = 0;
        return ::recv(fd_, &byte, 1, 0) >= 0;
    }

private:
    int fd_;
    int port_ = 0;
};

TEST(NulInAddress, ATcpHostIsRefusedAsPythonsSocketRefusesIt) {
    LoopbackPeer peer(SOCK_STREAM);
    std::unique_ptr<net::Socket> socket = net::systemSockets()();
    socket->setTimeout(1.0);
    try {
        socket->connect(kLoopbackThenJunk, peer.port());
        ADD_FAILURE() << "connected to the text before the NUL";
    } catch (const TypeError& e) {
        EXPECT_STREQ(e.what(), "host name must not contain null character");
    }
    EXPECT_FALSE(peer.reached());
}

TEST(NulInAddress, ADatagramPeerIsNoAddress) {
    LoopbackPeer peer(SOCK_DGRAM);
    std::unique_ptr<DatagramSocket> socket = systemDatagramSockets()(0.1);
    try {
        socket->sendTo("x", kLoopbackThenJunk, peer.port());
        ADD_FAILURE() << "sent to the text before the NUL";
    } catch (const OSError& e) {
        EXPECT_STREQ(e.what(), "[Errno 99] Cannot assign requested address");
    }
    socket->sendTo("x", "127.0.0.1", peer.port());  // the address itself is reached
    ::usleep(20'000);
    EXPECT_TRUE(peer.reached());
}

TEST(NulInAddress, AUrlIsMalformed) {
    curl::Easy easy = curl::makeEasy();
    try {
        curl::setUrl(easy.get(), "http://" + kLoopbackThenJunk + "/x");
        ADD_FAILURE() << "a transfer to the text before the NUL";
    } catch (const OSError& e) {
        EXPECT_STREQ(e.what(), curl_easy_strerror(CURLE_URL_MALFORMAT));
    }
}

}  // namespace
}  // namespace orv
