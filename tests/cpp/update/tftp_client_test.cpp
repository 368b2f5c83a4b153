// The TFTP write client against a scripted server behind the datagram-socket seam: what it
// sends, how it negotiates, whom it listens to, and when it gives up.
#include "orv/update/tftp_client.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orv/pysem/errors.hpp"
#include "support/replies.hpp"

namespace orv::tftp {
namespace {

// Runs upload() on one thread against ScriptedServer, with no network and no real waiting. Its
// socket passes each datagram sent to the server's address straight to the answer function, and
// what that returns is queued in the inbox for the client's next receive. An empty inbox counts as
// a time-out. Tests change the offer, the answer function or the pending refusal before or during
// the run, then compare the packets sent, the bytes stored and the block numbers seen.
const std::string kHost = "10.0.0.5";
// It differs from the request port 69, so a client that went on sending to 69 after the first
// reply would show up in the recorded ports.
constexpr int kTid = 40123;  // the server's transfer ID

// Reads two bytes, high byte first; both must exist. The casts matter where char is signed: a byte
// such as 0xFF would otherwise turn negative and overwrite the high half.
std::uint16_t word(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[at]) << 8) |
                                      static_cast<unsigned char>(bytes[at + 1]));
}

// Four bytes: opcode 4, then the block with its high byte first, so block 258 ends in 1, 2.
std::string ack(std::uint16_t block) {
    return {'\0', '\4', static_cast<char>(block >> 8), static_cast<char>(block & 0xFF)};
}

std::string oack(const Options& options) {
    // The length is needed because the opcode starts with a NUL, at which a plain C string would
    // end.
    std::string out("\0\6", 2);
    for (const auto& [name, value] : options) out += name + '\0' + value + '\0';
    return out;
}

struct Sent {
    std::string bytes;
    std::string ip;
    int port;
};

// A server that answers the way a healthy one does, unless a test changes its script.
struct ScriptedServer {
    // Answer to the write request; ACK 0 when empty.
    std::optional<Options> offer = Options{{"blksize", "512"}};
    // Called for every packet sent to the server's TID; returns what the client receives.
    std::function<std::vector<Datagram>(const std::string&)> answer = [this](const auto& p) {
        // The default function keeps a pointer to this object, so a copied server would still
        // answer through, and record into, the original.
        return healthyAnswer(p);
    };

    // Holds packets to any address, in order, so refusals sent to strangers can be checked too.
    std::vector<Sent> sent;
    std::deque<Datagram> inbox;
    std::optional<PeerUnreachable> refusal;  // thrown by the first receive
    // Payloads are appended as they arrive, without regard to the block number. A block sent twice
    // is therefore stored twice and breaks the comparison with the data.
    std::string stored;
    // Resent blocks are listed again, which makes the number of tries visible.
    std::vector<std::uint16_t> blocks;
    int waitsTimedOut = 0;

    Datagram fromServer(std::string bytes) const { return {std::move(bytes), kHost, kTid}; }

    // Answers a write request with the offer or ACK 0, and data with its ACK; other packets, such
    // as the client's errors, get nothing. It also records the block and its payload, so a test
    // that calls it and then drops the reply has still recorded the block.
    std::vector<Datagram> healthyAnswer(const std::string& packet) {
        if (word(packet, 0) == WRQ) return {fromServer(offer ? oack(*offer) : ack(0))};
        if (word(packet, 0) != DATA) return {};
        std::uint16_t block = word(packet, 2);
        blocks.push_back(block);
        stored += packet.substr(4);
        return {fromServer(ack(block))};
    }

    std::vector<Sent> sentTo(const std::string& ip, int port) const {
        std::vector<Sent> out;
        for (const auto& s : sent)
            if (s.ip == ip && s.port == port) out.push_back(s);
        return out;
    }

    // The sockets point back to this server, which must therefore outlive the upload. The time-out
    // argument is ignored.
    DatagramSocketFactory sockets() {
        struct Socket : DatagramSocket {
            ScriptedServer* server;
            explicit Socket(ScriptedServer* s) : server(s) {}
            void bind(const std::string&, int) override {}
            void sendTo(std::string_view data, const std::string& ip, int port) override {
                server->sent.push_back({std::string(data), ip, port});
                // Packets to other addresses are recorded but not answered, as the script speaks
                // only for the server.
                bool toServer = ip == kHost && (port == 69 || port == kTid);
                if (!toServer) return;
                // Replies are queued before sendTo returns, so the client's next receive finds
                // them without any waiting.
                for (auto& d : server->answer(std::string(data))) server->inbox.push_back(d);
            }
            std::optional<Datagram> receive(std::size_t max_bytes) override {
                // The exchange clears the refusal before throwing, so it strikes once and a client
                // that carries on gets the queued packets afterwards.
                if (auto refused = std::exchange(server->refusal, std::nullopt)) throw *refused;
                if (server->inbox.empty()) {
                    ++server->waitsTimedOut;
                    return std::nullopt;
                }
                Datagram d = server->inbox.front();
                server->inbox.pop_front();
                // A datagram longer than the buffer loses its tail, as with a real UDP socket.
                d.data.resize(std::min(d.data.size(), max_bytes));
                return d;
            }
            void setTimeout(double) override {}
        };
        return [this](double) { return std::make_unique<Socket>(this); };
    }

    void run(std::string_view data, Options options = {{"blksize", "512"}},
             const Progress& progress = {}) {
        upload(Upload{kHost, 69, "hello.txt", std::move(options), 0.01}, data, progress, sockets());
    }
};

using testing::pattern;

TEST(TftpClient, WriteRequestCarriesTheOptionsInTheirOrder) {
    ScriptedServer server;
    server.run("abc", {{"blksize", "512"}, {"tsize", "3"}, {"md5", "0123abcd"}});
    ASSERT_FALSE(server.sent.empty());
    const Sent& wrq = server.sent.front();
    EXPECT_EQ(wrq.ip, kHost);
    EXPECT_EQ(wrq.port, 69);
    // The literal is split after the NULs that precede digits. Joined, \0 and 512 would be read as
    // the octal escape \051 followed by a 2.
    const char expected[] =
        "\0\2hello.txt\0octet\0blksize\0"
        "512\0tsize\0"
        "3\0md5\0"
        "0123abcd";
    EXPECT_EQ(wrq.bytes, std::string(expected, sizeof expected));  // the final NUL included
    // Everything after the first reply goes to the server's transfer ID.
    EXPECT_EQ(server.sentTo(kHost, kTid).size(), server.sent.size() - 1);
}

TEST(TftpClient, BlocksFollowTheSizeAndEndShortOrEmpty) {
    struct Case {
        std::size_t size;
        std::vector<std::size_t> payloads;
    };
    // A block shorter than 512 bytes marks the end, so data that fills its last block exactly
    // needs an empty one after it: 1024 gives 512, 512, 0. Empty data is a single empty block.
    for (const Case& c : std::vector<Case>{
             {0, {0}}, {1, {1}}, {512, {512, 0}}, {513, {512, 1}}, {1024, {512, 512, 0}}}) {
        SCOPED_TRACE(c.size);
        ScriptedServer server;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
        const std::string data = pattern(c.size);
        server.run(data, {{"blksize", "512"}}, [&](std::uint64_t done, std::uint64_t total) {
            progress.emplace_back(done, total);
        });
        EXPECT_EQ(server.stored, data);
        std::vector<std::size_t> payloads;
        for (const auto& s : server.sent)
            if (word(s.bytes, 0) == DATA) payloads.push_back(s.bytes.size() - 4);
        EXPECT_EQ(payloads, c.payloads);
        // Progress is reported once for each block, the empty last one included.
        ASSERT_EQ(progress.size(), c.payloads.size());
        EXPECT_EQ(progress.back().first, c.size);
        EXPECT_EQ(progress.back().second, c.size);
    }
}

TEST(TftpClient, AcceptsAckZeroOrAnOfferItCanMeet) {
    struct Case {
        const char* name;
        std::optional<Options> offer;
        std::size_t blockSize;
    };
    // The server may lower the block size but need not echo each option. ACK 0 means it took no
    // options, which leaves the default of 512.
    for (const Case& c : std::vector<Case>{
             {"ACK 0 keeps the default", std::nullopt, 512},
             {"a smaller block size is used", Options{{"blksize", "100"}}, 100},
             {"names are case-insensitive", Options{{"BLKSIZE", "64"}, {"TSize", "3"}}, 64},
             {"an echoed md5 is fine", Options{{"blksize", "512"}, {"md5", "ab"}}, 512}}) {
        SCOPED_TRACE(c.name);
        ScriptedServer server;
        server.offer = c.offer;
        const std::string data = pattern(1000);
        server.run(data, {{"blksize", "512"}, {"tsize", "1000"}, {"md5", "ab"}});
        EXPECT_EQ(server.stored, data);
        // The request is packet 0, so packet 1 is the first data block. With 1000 bytes it is full
        // in each case: 4 bytes of header plus the block size, 104 for an offer of 100.
        EXPECT_EQ(server.sent[1].bytes.size(), 4 + c.blockSize);
    }
}

TEST(TftpClient, RefusesAnOfferItDidNotAskFor) {
    // The offers fail in different ways: larger than the 512 requested, below the protocol's
    // minimum of 8, not a number, and an option the request did not contain.
    for (const Options& offer : std::vector<Options>{{{"blksize", "1024"}},
                                                     {{"blksize", "4"}},
                                                     {{"blksize", "x"}},
                                                     {{"windowsize", "4"}}}) {
        SCOPED_TRACE(offer[0].first + "=" + offer[0].second);
        ScriptedServer server;
        server.offer = offer;
        EXPECT_THROW(server.run("abc"), TftpError);
        // The server is told why, at its transfer ID and not at port 69, and the client leaves
        // before sending any data.
        const Sent& last = server.sent.back();
        EXPECT_EQ(last.port, kTid);
        EXPECT_EQ(word(last.bytes, 0), ERROR);
        EXPECT_EQ(word(last.bytes, 2), OPTION_REFUSED);
        EXPECT_TRUE(server.stored.empty());
    }
}

TEST(TftpClient, BlockNumbersWrapAfter65535) {
    ScriptedServer server;
    server.offer = Options{{"blksize", "8"}};
    // Blocks of 8 bytes reach the wrap with about half a megabyte, where 512 would take over 33
    // million bytes. The data makes 65537 full blocks and one of 3 bytes, 65538 in all.
    const std::string data = pattern(8 * 65537 + 3);
    server.run(data);
    EXPECT_EQ(server.stored, data);
    ASSERT_EQ(server.blocks.size(), 65538u);
    EXPECT_EQ(server.blocks[65534], 65535);
    // Index 65535 is the 65536th block, whose number wraps to 0 and not to 1; the last, the
    // 65538th, therefore carries 2.
    EXPECT_EQ(server.blocks[65535], 0);
    EXPECT_EQ(server.blocks[65537], 2);
}

TEST(TftpClient, StrangersAreRefusedAndIgnored) {
    // One from another host before the server answered, one from the server's host but
    // another port once the transfer ID is fixed; both bring what the client waits for.
    ScriptedServer server;
    server.answer = [&](const std::string& packet) {
        auto out = server.healthyAnswer(packet);
        // Placed in front, the stranger's ACK is received before the server's own. A client that
        // took it would fix its transfer on the wrong host.
        if (word(packet, 0) == WRQ) out.insert(out.begin(), Datagram{ack(0), "10.0.0.9", 69});
        if (word(packet, 0) == DATA && word(packet, 2) == 1)
            out.insert(out.begin(), Datagram{ack(1), kHost, kTid + 1});
        return out;
    };
    const std::string data = pattern(600);
    server.run(data);
    EXPECT_EQ(server.stored, data);
    for (const auto& [ip, port] :
         std::vector<std::pair<std::string, int>>{{"10.0.0.9", 69}, {kHost, kTid + 1}}) {
        auto refusals = server.sentTo(ip, port);
        // One refusal each: the stranger is answered once, and the wait for the real server goes
        // on without repeating the last packet.
        ASSERT_EQ(refusals.size(), 1u) << ip << ":" << port;
        // The 24 bytes are 4 of opcode and code, 19 of text and the closing NUL.
        EXPECT_EQ(refusals[0].bytes, std::string("\0\5\0\5Unknown transfer ID\0", 24));
    }
}

TEST(TftpClient, DuplicateAckDoesNotResend) {
    ScriptedServer server;
    server.answer = [&](const std::string& packet) {
        auto out = server.healthyAnswer(packet);
        // The client is waiting for ACK 2 when the copy arrives. If it took the copy as a request
        // to resend, block 2 would appear twice in the list.
        if (word(packet, 0) == DATA && word(packet, 2) == 2)
            out.insert(out.begin(), server.fromServer(ack(1)));  // a late copy of ACK 1
        return out;
    };
    const std::string data = pattern(1500);
    server.run(data);
    EXPECT_EQ(server.stored, data);
    EXPECT_EQ(server.blocks, (std::vector<std::uint16_t>{1, 2, 3}));
}

TEST(TftpClient, ResendsAfterATimeOutThreeSendsInAll) {
    // The ACK of block 2 is lost once: block 2 goes again and the transfer completes.
    ScriptedServer lossy;
    bool lost = false;
    lossy.answer = [&](const std::string& packet) {
        auto out = lossy.healthyAnswer(packet);
        if (word(packet, 0) == DATA && word(packet, 2) == 2 && !lost) {
            lost = true;
            // healthyAnswer has already stored the payload, so it is taken back here; otherwise
            // the resent block 2 would be in the stored data twice. Its number stays in the list,
            // which is why 2 is expected two times.
            lossy.stored.resize(lossy.stored.size() - (packet.size() - 4));
            return std::vector<Datagram>{};
        }
        return out;
    };
    const std::string data = pattern(1100);
    lossy.run(data);
    EXPECT_EQ(lossy.stored, data);
    EXPECT_EQ(lossy.blocks, (std::vector<std::uint16_t>{1, 2, 2, 3}));

    // A server that stops answering after block 1: block 2 is sent three times, then it fails.
    ScriptedServer gone;
    gone.answer = [&](const std::string& packet) {
        // Called before the reply is dropped, so the unanswered tries are recorded as well.
        auto out = gone.healthyAnswer(packet);
        return word(packet, 0) == DATA && word(packet, 2) >= 2 ? std::vector<Datagram>{} : out;
    };
    EXPECT_THROW(gone.run(pattern(1100)), TftpError);
    EXPECT_EQ(gone.blocks, (std::vector<std::uint16_t>{1, 2, 2, 2}));
    // One wait follows each of the three sends, and after the third there is no further send.
    EXPECT_EQ(gone.waitsTimedOut, 3);

    // No answer at all: the request three times.
    ScriptedServer silent;
    silent.answer = [](const std::string&) { return std::vector<Datagram>{}; };
    EXPECT_THROW(silent.run("abc"), TftpError);
    EXPECT_EQ(silent.sent.size(), 3u);
    for (const auto& s : silent.sent) EXPECT_EQ(word(s.bytes, 0), WRQ);
}

// A refusal the network sends back names where the refused datagram went: the server's own
// ends the transfer at once, a stranger's is passed over.
TEST(TftpClient, ARefusalOfTheServerEndsTheTransferAtOnce) {
    ScriptedServer nobody;
    nobody.answer = [](const std::string&) { return std::vector<Datagram>{}; };
    // Names the request port, since no transfer ID is known before the first reply.
    nobody.refusal = PeerUnreachable(ECONNREFUSED, {{kHost, 69}});
    try {
        nobody.run("abc");
        FAIL() << "no error";
    } catch (const NoServer& e) {
        EXPECT_EQ(e.where, kHost + ":69");
        EXPECT_EQ(e.reason, "Connection refused");
    }
    // A refusal is not treated like silence: the request is not repeated.
    EXPECT_EQ(nobody.sent.size(), 1u);

    ScriptedServer healthy;
    // The first receive throws this one before touching the inbox, so the server's answer is still
    // there for the next receive.
    healthy.refusal = PeerUnreachable(ECONNREFUSED, {{"10.0.0.9", 5000}});
    const std::string data = pattern(700);
    healthy.run(data);
    EXPECT_EQ(healthy.stored, data);
}

// A server that took part of the data and then went away broke the transfer off: that is
// not the refusal of a host where nothing listens.
TEST(TftpClient, ARefusalAfterAcknowledgedDataIsATransferBrokenOff) {
    ScriptedServer leaving;
    leaving.answer = [&leaving](const std::string& packet) {
        if (word(packet, 0) == DATA && word(packet, 2) == 3) {
            // Set while block 3 is being sent, so the receive that waits for its ACK throws. The
            // 1300 bytes make blocks of 512, 512 and 276.
            leaving.refusal = PeerUnreachable(ECONNREFUSED, {{kHost, kTid}});
            return std::vector<Datagram>{};
        }
        return leaving.healthyAnswer(packet);
    };
    try {
        leaving.run(pattern(1300));
        FAIL() << "no error";
    } catch (const NoServer&) {
        FAIL() << "taken for a host where nothing listens";
    } catch (const BrokenOff& e) {
        EXPECT_EQ(e.where, kHost + ":" + std::to_string(kTid));
        EXPECT_EQ(e.reason, "Connection refused");
        // Only the two acknowledged blocks count, 2 * 512 = 1024; the 276 bytes of block 3 were
        // sent but not confirmed.
        EXPECT_EQ(e.acknowledged, 1024u);
        EXPECT_EQ(e.total, 1300u);
    }
}

TEST(TftpClient, AnErrorPacketEndsTheTransfer) {
    ScriptedServer server;
    server.answer = [&](const std::string& packet) {
        // The data is not recorded, because healthyAnswer is not called for it.
        if (word(packet, 0) == DATA)
            return std::vector<Datagram>{server.fromServer(std::string("\0\5\0\3Disk full\0", 14))};
        return server.healthyAnswer(packet);
    };
    try {
        server.run("abc");
        FAIL() << "no error";
    } catch (const TftpError& e) {
        EXPECT_NE(std::string(e.what()).find("code 3, Disk full"), std::string::npos) << e.what();
    }
    // The client neither resends nor answers the error with one of its own.
    EXPECT_EQ(server.sent.size(), 2u);  // the request and block 1, nothing after the error
}

}  // namespace
}  // namespace orv::tftp
