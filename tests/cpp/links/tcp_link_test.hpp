#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fake_socket.hpp"
#include "link_test_env.hpp"
#include "orv/links/tcp_connection.hpp"

namespace orv::testing {

// A TCP link to the scripted network, on the manual clock, with its log kept.
class TcpLinkTest : public LinkTest {
protected:
    static constexpr const char* kHost = "10.1.2.3";

    std::unique_ptr<TcpConnection> makeLink(std::string system = "Linux") {
        TcpConnection::Seams seams{net_.factory(), [this] { return table_; }, std::move(system)};
        return std::make_unique<TcpConnection>(kHost, 5025, std::move(seams));
    }
    // A link that connected; the log and the clock's pauses start empty after it.
    std::unique_ptr<TcpConnection> connectedLink() {
        auto link = makeLink();
        EXPECT_TRUE(link->initConnection());
        sink_->clear();
        clock_->clearSleeps();
        return link;
    }
    // connectedLink() on a network of its own: for a table of cases, each its own script.
    std::unique_ptr<TcpConnection> linkOnNewNetwork() {
        FakeNetwork fresh;
        std::swap(net_, fresh);
        return connectedLink();
    }

    FakeNetwork net_;
    std::vector<net::TcpEntry> table_;
};

}  // namespace orv::testing
