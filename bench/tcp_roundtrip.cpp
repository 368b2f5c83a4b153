// One command round trip through TcpConnection::sendCmd, timed from C++.
//   tcp_roundtrip HOST PORT ITERATIONS   -> prints "seconds_per_round_trip <s>"
// bench/tcp_roundtrip.py starts the peer and compares with a raw Python socket exchange.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "orv/links/tcp_connection.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s HOST PORT ITERATIONS\n", argv[0]);
        return 2;
    }
    const int iterations = std::atoi(argv[3]);
    orv::TcpConnection link(argv[1], std::atoll(argv[2]));
    if (!link.initConnection()) return 1;
    const orv::Value command("VER?\r\n");
    // The first command of a connection waits out the window for a greeting: it is no round
    // trip of the steady state measured here.
    if (!link.sendCmd(command, orv::RspType::RSP_STRING).ok()) return 1;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < iterations; ++i) {
        if (!link.sendCmd(command, orv::RspType::RSP_STRING).ok()) return 1;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    link.closeConnection();
    std::printf("seconds_per_round_trip %.9f\n", took.count() / iterations);
    return 0;
}
