// The TFTP client on real sockets against the simulated boot loader (tests/sim/tftp_loader.py)
// on a loopback port: the loader checks the request, the size and the digest of what arrived.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "../links/sim_process.hpp"
#include "orv/update/tftp_client.hpp"
#include "support/replies.hpp"

namespace orv::tftp {
namespace {

using orv::testing::SimProcess;

// Each test starts the loader script, uploads a generated image to it with send(), and then calls
// stop(), which returns the lines the loader reported. Those lines are the evidence: the result,
// the size and digest received, the requests seen and the effects of a chosen fault. The digest
// kept beside each size goes out as the md5 option and is expected back in the report, so it must
// be changed together with the size or the pattern.
struct Image {
    std::size_t size;
    const char* md5;  // of pattern(size)
};

using testing::pattern;

// Port 0 lets the system pick a free one, so the tests can't collide over a fixed port;
// loader.port() then tells the real one. Without a fault the option is left out.
SimProcess startLoader(const std::string& fault = "") {
    std::vector<std::string> args = {"--host", "127.0.0.1", "--port", "0", "--timeout", "3"};
    if (!fault.empty()) args.insert(args.end(), {"--fault", fault});
    return SimProcess(SimProcess::Program{"tftp_loader.py"}, args);
}

// Leaves the socket factory at its default, which is what brings in the real sockets. The time-out
// applies to a single wait, not to the whole transfer.
void send(const SimProcess& loader, const Image& image, double timeout = 1.0) {
    Options options = {
        {"blksize", "512"}, {"tsize", std::to_string(image.size)}, {"md5", image.md5}};
    upload(Upload{loader.host(), loader.port(), "hello.txt", options, timeout},
           pattern(image.size));
}

// Compares whole lines, so DUP 2 is not satisfied by DUP 21.
bool has(const std::vector<std::string>& report, const std::string& line) {
    return std::find(report.begin(), report.end(), line) != report.end();
}

long count(const std::vector<std::string>& report, const std::string& prefix) {
    // Searching backwards from position 0 can match only at the start of the line.
    return std::count_if(report.begin(), report.end(),
                         [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

// One byte over 512 gives two data blocks, the least that has a block 2 for lose-ack to work on.
const Image kSmall{513, "72e7e717137bb660ab046ef877b80308"};

TEST(TftpLoader, ImagesArriveWhole) {
    // The sizes cover a single empty block, two blocks, and 196 blocks, the last with 160 bytes
    // (195 * 512 = 99840).
    for (const Image& image : {Image{0, "d41d8cd98f00b204e9800998ecf8427e"}, kSmall,
                               Image{100000, "c260642229888763c0fa2a4843f50a36"}}) {
        SCOPED_TRACE(image.size);
        SimProcess loader = startLoader();
        send(loader, image);
        auto report = loader.stop();
        EXPECT_TRUE(has(report, "RESULT ok")) << ::testing::PrintToString(report);
        EXPECT_TRUE(has(report, "RECEIVED " + std::to_string(image.size) + " " + image.md5));
    }
}

TEST(TftpLoader, RecoversFromTheFaultsOfAHealthyNetwork) {
    struct Case {
        const char* fault;
        std::vector<std::string> lines;  // besides "RESULT ok"
    };
    for (const Case& c :
         std::vector<Case>{{"lose-ack", {"LOST 2", "DUP 2"}},
                           {"ack0", {}},
                           {"echo-md5", {}},
                           {"stranger",
                            {"STRANGER-GOT 00050005556e6b6e6f776e207472616e73666572204944"
                             "00"}}}) {
        SCOPED_TRACE(c.fault);
        SimProcess loader = startLoader(c.fault);
        // A lost ACK is made good only after a time-out, so a short one keeps that case quick.
        send(loader, kSmall, 0.2);
        auto report = loader.stop();
        EXPECT_TRUE(has(report, "RESULT ok")) << ::testing::PrintToString(report);
        for (const auto& line : c.lines) EXPECT_TRUE(has(report, line)) << line;
    }
}

TEST(TftpLoader, ErrorPacketAndSilenceFail) {
    SimProcess refusing = startLoader("error");
    EXPECT_THROW(send(refusing, kSmall), TftpError);
    // One request line shows that an error packet ends the attempt, unlike silence, which is met
    // with repeats.
    EXPECT_EQ(count(refusing.stop(), "WRQ "), 1);

    SimProcess silent = startLoader("silence");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(send(silent, kSmall, 0.1), TftpError);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Three waits of 0.1 s make 0.3 s; the bound leaves a little room for timer rounding.
    EXPECT_GE(took, 0.29);
    EXPECT_LT(took, 2.0);
    EXPECT_EQ(count(silent.stop(), "WRQ "), 3);
}

}  // namespace
}  // namespace orv::tftp
