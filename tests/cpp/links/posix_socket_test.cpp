// The system socket's looks that do not wait: the one before a command goes out and a read of
// what is there, against a real loopback peer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "orv/links/socket.hpp"

namespace orv {
namespace {

// A link's socket connected to a loopback peer whose end the test holds.
class Connected {
public:
    Connected() : socket_(net::systemSockets()()) {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), length), 0);
        EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length), 0);
        EXPECT_EQ(::listen(listener, 1), 0);
        socket_->setTimeout(1.0);
        socket_->connect("127.0.0.1", ntohs(addr.sin_port));
        peer_ = ::accept(listener, nullptr, nullptr);
        ::close(listener);
    }
    ~Connected() {
        if (peer_ >= 0) ::close(peer_);
    }
    Connected(const Connected&) = delete;
    Connected& operator=(const Connected&) = delete;

    net::Socket& socket() { return *socket_; }
    // Sends `data` from the peer; returns once it can be read here.
    void peerSends(const std::string& data) {
        ASSERT_EQ(::send(peer_, data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
        within([&] { return socket_->waiting() >= data.size(); });
    }
    // Closes the peer's end; returns once that is seen here.
    void peerCloses() {
        ::close(peer_);
        peer_ = -1;
        within([&] { return socket_->peerClosed(); });
    }

private:
    // Loopback delivers at once but for a loaded machine: a bounded wait for it.
    template <typename Seen>
    static void within(Seen seen) {
        for (int i = 0; i < 1000 && !seen(); ++i) ::usleep(1000);
        ASSERT_TRUE(seen());
    }

    std::unique_ptr<net::Socket> socket_;
    int peer_ = -1;
};

TEST(PosixSocketQuiet, IsOnlyWhenNothingWaitsAndThePeerIsThere) {
    {
        Connected c;
        EXPECT_TRUE(c.socket().quiet());
    }
    {
        Connected c;
        c.peerSends("stale\r\n");
        EXPECT_FALSE(c.socket().quiet());
        EXPECT_FALSE(c.socket().peerClosed());
    }
    {
        Connected c;
        c.peerCloses();
        EXPECT_FALSE(c.socket().quiet());
        EXPECT_TRUE(c.socket().peerClosed());
    }
    {
        Connected c;
        c.peerSends("last words\r\n");
        c.peerCloses();
        EXPECT_FALSE(c.socket().quiet());
        EXPECT_TRUE(c.socket().peerClosed());
    }
    {
        Connected c;
        c.socket().close();
        EXPECT_FALSE(c.socket().quiet());
    }
}

TEST(PosixSocketQuiet, AReadThatMayNotWaitTakesWhatIsThereOrTimesOut) {
    Connected c;
    try {
        c.socket().recvWithin(64, 0);
        ADD_FAILURE() << "a read of nothing returned";
    } catch (const net::SocketError& e) {
        EXPECT_TRUE(e.isTimeout());
    }
    c.peerSends("1.2.11\r\n");
    EXPECT_EQ(c.socket().recvWithin(64, 0), "1.2.11\r\n");
    EXPECT_TRUE(c.socket().quiet());
    c.peerCloses();
    EXPECT_EQ(c.socket().recvWithin(64, 0), "");  // the end of the stream
}

}  // namespace
}  // namespace orv
