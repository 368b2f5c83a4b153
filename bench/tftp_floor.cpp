// The least a TFTP upload can do: a write request without options, 512-byte blocks, one in
// flight, send/recv on a UDP socket connected to the server's transfer port. What the server
// and the lock-step exchange cost on their own, for bench/tftp_upload.py to compare with.
//   tftp_floor HOST FILE   -> uploads FILE as "hello.txt", prints "upload <s>"
// Loopback only: the benchmark runs it in a network namespace of its own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr std::uint16_t kTftpPort = 69;
constexpr std::size_t kBlockSize = 512;
constexpr int kSends = 3;  // a lost packet is sent again, as the library does
constexpr std::uint16_t kWrite = 2, kData = 3, kAck = 4;

[[noreturn]] void fail(const char* what) {
    std::perror(what);
    std::exit(1);
}

void putHeader(std::string& packet, std::uint16_t opcode, std::uint16_t number) {
    packet.push_back(static_cast<char>(opcode >> 8));
    packet.push_back(static_cast<char>(opcode & 0xFF));
    packet.push_back(static_cast<char>(number >> 8));
    packet.push_back(static_cast<char>(number & 0xFF));
}

bool isAck(const unsigned char* reply, ssize_t length, std::uint16_t block) {
    return length >= 4 && reply[0] == 0 && reply[1] == kAck && reply[2] == (block >> 8) &&
           reply[3] == (block & 0xFF);
}

// Sends `packet` until the ACK of `block` comes (from `peer`, learnt here when it is unset).
void exchange(int s, const std::string& packet, std::uint16_t block, sockaddr_in& peer,
              bool& connected) {
    unsigned char reply[1024];
    for (int sent = 0; sent < kSends; ++sent) {
        const ssize_t out = connected
                                ? send(s, packet.data(), packet.size(), 0)
                                : sendto(s, packet.data(), packet.size(), 0,
                                         reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
        if (out < 0) fail("send");
        for (;;) {
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t got = connected
                                    ? recv(s, reply, sizeof reply, 0)
                                    : recvfrom(s, reply, sizeof reply, 0,
                                               reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (got < 0) break;  // timed out: send again
            if (!isAck(reply, got, block)) continue;
            if (!connected) {
                peer = from;
                if (connect(s, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
                    fail("connect");
                }
                connected = true;
            }
            return;
        }
    }
    std::fprintf(stderr, "no ACK for block %u\n", block);
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s HOST FILE\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) fail(argv[2]);
    const std::vector<char> data((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());

    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(kTftpPort);
    if (inet_pton(AF_INET, argv[1], &peer.sin_addr) != 1) fail("address");
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) fail("socket");
    const timeval timeout{5, 0};
    if (setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) fail("timeout");

    const auto start = std::chrono::steady_clock::now();
    bool connected = false;
    std::string packet;
    putHeader(packet, kWrite, 0);
    packet.erase(2);  // a request has no block number
    packet.append("hello.txt\0octet\0", 16);
    exchange(s, packet, 0, peer, connected);
    // The last block is shorter than a full one, empty when the size is a multiple of it.
    const std::size_t blocks = data.size() / kBlockSize + 1;
    for (std::size_t i = 0; i < blocks; ++i) {
        const auto block = static_cast<std::uint16_t>((i + 1) & 0xFFFF);
        const std::size_t first = i * kBlockSize;
        const std::size_t length = std::min(kBlockSize, data.size() - first);
        packet.clear();
        putHeader(packet, kData, block);
        packet.append(data.data() + first, length);
        exchange(s, packet, block, peer, connected);
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    close(s);
    std::printf("upload %.9f\n", took.count());
    return 0;
}
