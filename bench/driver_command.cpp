// The probe's getCount through a CoreService built with the default hooks, against a raw
// socket exchange with the same peer (waiting with a time-out, as Python's socket and the
// library's link do, reading the answer to its line end and acknowledging it at once, as the
// link does), both timed from C++.
//   driver_command HOST ITERATIONS   -> prints "raw <s> driver <s>" (seconds per command)
// bench/driver_command.py starts the peer and runs this.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "orv/drivers/probe/probe.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/service/core_service.hpp"

namespace {

constexpr int kPort = 5025;
constexpr int kTimeoutMs = 3000;  // an exchange that must not hang waits with a time-out
constexpr std::int64_t kProbeType = 8;
const std::string kCommand = "QUERY_COUNT\r\n";

using Clock = std::chrono::steady_clock;

// Reads to the line end, then acknowledges what came at once (the kernel turns quick
// acknowledgement off again by itself, so it is asked for after every read).
std::string acknowledgedLine(int fd) {
    std::string line;
    char buf[1024];
    while (line.empty() || line.back() != '\n') {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, kTimeoutMs) != 1) std::exit(1);
        ssize_t got = ::recv(fd, buf, sizeof buf, 0);
        if (got <= 0) std::exit(1);
        line.append(buf, static_cast<std::size_t>(got));
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    return line;
}

double rawExchanges(const char* host, int iterations) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kPort);
    ::inet_pton(AF_INET, host, &addr.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::exit(1);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::int64_t count = 0;
    const auto start = Clock::now();
    for (int i = 0; i < iterations; ++i) {
        if (::send(fd, kCommand.data(), kCommand.size(), 0) < 0) std::exit(1);
        count = orv::pysem::parseInt(acknowledgedLine(fd));
    }
    const std::chrono::duration<double> took = Clock::now() - start;
    ::close(fd);
    if (count != 12) std::exit(1);
    return took.count() / iterations;
}

double driverCalls(const char* host, int iterations) {
    orv::device_registry::overrideForTesting(kProbeType, {"orvcore.qexdev.DevProbe", "Probe"});
    const auto root = std::filesystem::temp_directory_path() / "orv_bench_driver_command";
    orv::CoreService svc(orv::defaultServiceHooks(), orv::Value(), orv::Value(), root.string());
    if (!svc.initDev("P1", host, kProbeType).ok()) std::exit(1);
    auto probe = std::dynamic_pointer_cast<orv::drivers::probe::Probe>(svc.findDevice("P1"));
    orv::RetType ret;
    const auto start = Clock::now();
    for (int i = 0; i < iterations; ++i) ret = probe->getCount();
    const std::chrono::duration<double> took = Clock::now() - start;
    if (ret.data != orv::Value(12)) std::exit(1);
    return took.count() / iterations;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s HOST ITERATIONS\n", argv[0]);
        return 2;
    }
    const int iterations = std::atoi(argv[2]);
    rawExchanges(argv[1], iterations / 10);  // warm up
    const double raw = rawExchanges(argv[1], iterations);
    const double driver = driverCalls(argv[1], iterations);
    std::printf("raw %.9f driver %.9f\n", raw, driver);
    return 0;
}
