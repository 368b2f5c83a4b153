// Reading the kernel's TCP connection tables.
#include "orv/links/tcp_table.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace orv::net {
namespace {

TEST(TcpTable, ParsesIpv4AndIpv6Tables) {
    // The kernel prints each IPv4 address as a 32-bit number in host order, so on a little-endian
    // machine the bytes read backwards: 0300A8C0 is C0.A8.00.03, or 192.168.0.3. Ports read
    // straight: 0x13A1 is 5025.
    std::istringstream v4(
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid\n"
        "   0: 0100007F:9C40 0300A8C0:13A1 01 00000000:00000000 00:00000000 00000000  1000\n"
        "   1: 00000000:07E8 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0\n"
        "   2: garbage\n");
    auto entries = parseProcNetTcp(v4, false);
    // The header and the garbage row yield no entry and no error.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].remoteHost, "192.168.0.3");
    EXPECT_EQ(entries[0].remotePort, 5025);
    EXPECT_TRUE(entries[0].established);
    EXPECT_EQ(entries[1].remoteHost, "0.0.0.0");
    EXPECT_FALSE(entries[1].established);

    // An IPv6 address is four such words, each reversed on its own: FFFF0000 0100007F ends in
    // ffff:7f00:1.
    std::istringstream v6(
        "  sl  local_address                         remote_address                        st\n"
        "   0: 00000000000000000000000001000000:1F90 0000000000000000FFFF00000100007F:13A1 01\n"
        "   1: 00000000000000000000000000000000:1F90 00000000000000000000000001000000:13A1 06\n");
    entries = parseProcNetTcp(v6, true);
    ASSERT_EQ(entries.size(), 2u);
    // A mapped IPv4 peer keeps its IPv6 text, so it never equals a dotted address.
    EXPECT_EQ(entries[0].remoteHost, "::ffff:127.0.0.1");
    EXPECT_TRUE(entries[0].established);
    EXPECT_EQ(entries[1].remoteHost, "::1");
    // State 06 is a closing connection; only 01 counts as established.
    EXPECT_FALSE(entries[1].established);
}

TEST(TcpTable, SystemTableReads) {
#if defined(__linux__)
    EXPECT_NO_THROW(tcpConnections());
#endif
}

}  // namespace
}  // namespace orv::net
