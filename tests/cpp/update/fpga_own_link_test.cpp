// A tool that opens its own link by address, against a peer on the loopback interface.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "orv/pysem/errors.hpp"
#include "orv/update/fpga_tool.hpp"

namespace orv::update {
namespace {

// Listens on 127.0.0.1 at a free port; serves one connection: reads one command line and
// answers `reply`, then reads until the tool closes. Every wait is bounded.
class LoopbackPeer {
public:
    explicit LoopbackPeer(std::string reply) : reply_(std::move(reply)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            ADD_FAILURE() << "no loopback listener";
        }
        port = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackPeer() {
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }
    // What the peer read, once the tool has closed its link.
    std::string received() {
        thread_.join();
        return received_;
    }

    int port = 0;

private:
    static bool readable(int fd) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 5000) == 1;
    }
    void serve() {
        if (!readable(listener_)) return;
        const int conn = ::accept(listener_, nullptr, nullptr);
        char buf[256];
        bool answered = false;
        while (readable(conn)) {
            const ssize_t n = ::read(conn, buf, sizeof buf);
            if (n <= 0) break;
            received_.append(buf, static_cast<std::size_t>(n));
            if (!answered && received_.find("\r\n") != std::string::npos) {
                answered = ::write(conn, reply_.data(), reply_.size()) > 0;
            }
        }
        ::close(conn);
    }

    std::string reply_;
    int listener_ = -1;
    std::thread thread_;
    std::string received_;
};

TEST(FpgaOwnLink, OpensAndOwnsALinkToTheAddress) {
    LoopbackPeer peer("0.2.3.4\r\n");
    FpgaTool tool("127.0.0.1", peer.port);
    EXPECT_TRUE(tool.ownsLink());
    EXPECT_EQ(tool.fpgaGetVersion(), "0.2.3.4");
    tool.disconnect();  // the tool's own link: closed, so the peer sees the end
    EXPECT_EQ(peer.received(), "GET_FPGA_VER\r\n");
}

TEST(FpgaOwnLink, AnAddressNobodyListensOnIsAConnectionError) {
    int port = 0;
    {
        LoopbackPeer gone("");  // a port that was free a moment ago
        port = gone.port;
        FpgaTool(std::make_shared<TcpFpgaLink>(openFpgaConnection("127.0.0.1", port)), true)
            .disconnect();
    }
    try {
        FpgaTool tool("127.0.0.1", port);
        ADD_FAILURE() << "connected to a closed port";
    } catch (const ConnectionError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot connect to 127.0.0.1:" + std::to_string(port));
    }
}

}  // namespace
}  // namespace orv::update
