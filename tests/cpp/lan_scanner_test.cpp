// LAN discovery against a scripted network: fake interface lists, fake UDP sockets and a fake
// clock, so every listening window runs without waiting.
#include "orv/discovery/lan_scanner.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "orv/base/stop.hpp"
#include "orv/discovery/lan_reply.hpp"
#include "orv/log/log.hpp"
#include "orv/pysem/errors.hpp"
#include "support/scan_lines.hpp"

namespace orv {
namespace {

using testing::scanLines;

// What one receive attempt of a fake socket yields.
struct Event {
    enum Kind { Reply, Timeout, Failure } kind = Timeout;
    Datagram datagram;
};
Event reply(std::string data, std::string sender) {
    return {Event::Reply, Datagram{std::move(data), std::move(sender)}};
}

// The fake clock of the listening thread, in whole milliseconds so that windows end exactly:
// each socket starts it at 0, a time-out moves it a receive slice on, a datagram costs nothing.
thread_local std::int64_t fakeMs = 0;

// A scripted network: per bound address, the receive events its socket sees (time-outs once
// the script runs out), and a record of what every socket did.
struct FakeNet {
    std::vector<NetAddress> addresses;
    bool listFails = false;
    std::map<std::string, std::deque<Event>> script;
    std::map<std::string, std::string> bindFailures;  // address -> errno text
    std::mutex mutex;
    std::vector<std::pair<std::string, int>> binds;
    std::vector<std::string> probes;  // "payload -> ip:port"
    std::map<std::string, int> receives;
    std::vector<double> timeouts;
    // Optional gate inside receive(): lets a test see how many sockets listen at once.
    std::function<void()> onReceive;

    LanScanner::Seams seams() {
        struct Lister : NetInterfaceLister {
            FakeNet* net;
            explicit Lister(FakeNet* n) : net(n) {}
            std::vector<NetAddress> ipv4Addresses() override {
                if (net->listFails) throw OSError("[Errno 24] Too many open files");
                return net->addresses;
            }
        };
        struct Socket : DatagramSocket {
            FakeNet* net;
            std::string ip;
            explicit Socket(FakeNet* n) : net(n) {}
            void bind(const std::string& address, int port) override {
                std::lock_guard lock(net->mutex);
                net->binds.emplace_back(address, port);
                if (net->bindFailures.count(address)) throw OSError(net->bindFailures[address]);
                ip = address;
            }
            void sendTo(std::string_view data, const std::string& to, int port) override {
                std::lock_guard lock(net->mutex);
                net->probes.push_back(std::string(data) + " -> " + to + ":" + std::to_string(port));
            }
            std::optional<Datagram> receive(std::size_t max_bytes) override {
                if (net->onReceive) net->onReceive();
                std::lock_guard lock(net->mutex);
                ++net->receives[ip];
                auto& events = net->script[ip];
                Event e = events.empty() ? Event{} : events.front();
                if (!events.empty()) events.pop_front();
                if (e.kind == Event::Failure) throw OSError("[Errno 104] Connection reset by peer");
                if (e.kind == Event::Timeout) {
                    fakeMs += 100;
                    return std::nullopt;
                }
                e.datagram.data.resize(std::min(e.datagram.data.size(), max_bytes));
                return e.datagram;
            }
            void setTimeout(double) override {}
        };
        LanScanner::Seams s;
        s.interfaces = std::make_shared<Lister>(this);
        s.now = [] { return static_cast<double>(fakeMs) / 1000.0; };
        s.sockets = [this](double timeout) -> std::unique_ptr<DatagramSocket> {
            fakeMs = 0;
            std::lock_guard lock(mutex);
            timeouts.push_back(timeout);
            return std::make_unique<Socket>(this);
        };
        return s;
    }
};

// How many sockets listen at once: the first receive of each socket waits, for at most
// `patience`, until `expected` sockets listen; `most` is the largest number seen.
struct ListeningAtOnce {
    ListeningAtOnce(int expected, std::chrono::milliseconds patience)
        : expected(expected), patience(patience) {}
    std::function<void()> hook() {
        return [this] {
            thread_local bool first = true;  // each scan's tasks run on threads of their own
            if (!first) return;
            first = false;
            std::unique_lock lock(m);
            most = std::max(most, ++listening);
            cv.notify_all();
            cv.wait_for(lock, patience, [&] { return most == expected; });
            --listening;
        };
    }
    const int expected;
    const std::chrono::milliseconds patience;
    std::mutex m;
    std::condition_variable cv;
    int listening = 0;
    int most = 0;
};

NetAddress nic(std::string name, std::string ip, bool up = true) {
    return NetAddress{std::move(name), std::move(ip), "255.255.255.0", "", up};
}

class LanScan : public ::testing::Test {
protected:
    void SetUp() override { log::setSink(sink); }
    void TearDown() override { log::setSink(nullptr); }
    std::vector<std::string> logged(int level) const {
        std::vector<std::string> out;
        for (const auto& e : sink->entries())
            if (e.level == level && e.logger == "Comm") out.push_back(e.message);
        return out;
    }
    // The failures attached to the error records, in the order of logged(log::ERROR).
    std::vector<std::string> failures() const {
        std::vector<std::string> out;
        for (const auto& e : sink->entries())
            if (e.level == log::ERROR && e.logger == "Comm") out.push_back(e.failure);
        return out;
    }
    std::shared_ptr<log::MemorySink> sink = std::make_shared<log::MemorySink>();
    FakeNet net;
};

TEST_F(LanScan, PortsFollowTablePositionsAndOnlyUpAddressesProbe) {
    net.addresses = {nic("eth0", "10.0.0.5"),        nic("eth1", "10.0.1.5", false),
                     nic("lo", "127.0.0.1"),         nic("eth2", "10.169.254.7"),
                     nic("eth3", "192.168.169.254"), nic("eth4", "10.0.2.5")};
    LanScanner scanner(net.seams());
    RetType r = scanner.scanWithMode(ScanMode::SCAN_FAST);

    // Positions: 10.0.0.5 -> 0, 10.0.1.5 (down) -> 1, 10.0.2.5 -> 2; the loopback and any
    // address holding "169.254" are not in the table at all.
    std::sort(net.binds.begin(), net.binds.end());
    EXPECT_EQ(net.binds,
              (std::vector<std::pair<std::string, int>>{{"10.0.0.5", 7025}, {"10.0.2.5", 7027}}));
    EXPECT_EQ(net.probes, (std::vector<std::string>(2, "IP? \n\r -> 255.255.255.255:5025")));
    EXPECT_EQ(net.timeouts, (std::vector<double>{0.1, 0.1}));
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(scanLines(r).empty());
    EXPECT_EQ(r.msg, "Down interfaces: ['10.0.1.5']");
}

TEST_F(LanScan, AddressTableKeepsFirstPlaceAndLastStateOfARepeatedAddress) {
    net.addresses = {nic("eth0", "10.0.0.5", false), nic("eth1", "10.0.1.5"),
                     nic("eth2", "10.0.0.5", true)};
    LanScanner scanner(net.seams());
    EXPECT_EQ(scanner.getNICs(),
              (LanScanner::AddressTable{{"10.0.0.5", true}, {"10.0.1.5", true}}));
    auto debug = logged(log::DEBUG);
    ASSERT_EQ(debug.size(), 3u);
    EXPECT_EQ(debug[0].rfind("[DOWN] eth0: family=AF_INET address=10.0.0.5", 0), 0u);
}

TEST_F(LanScan, ListeningWindowIsTwentyOrFiveAttemptsOfATenthOfASecond) {
    struct Case {
        ScanMode mode;
        int attempts;
        std::string lastTimeout;
    };
    for (const Case& c :
         {Case{ScanMode::SCAN_NORMAL, 20, "19"}, Case{ScanMode::SCAN_FAST, 5, " 4"}}) {
        SCOPED_TRACE(c.attempts);
        sink->clear();
        net.receives.clear();
        net.addresses = {nic("eth0", "10.0.0.5")};
        LanScanner scanner(net.seams());
        RetType r = scanner.scanWithMode(c.mode);
        EXPECT_TRUE(r.ok());
        EXPECT_EQ(net.receives["10.0.0.5"], c.attempts);
        EXPECT_EQ(logged(log::DEBUG),
                  (std::vector<std::string>{logged(log::DEBUG)[0],
                                            "[10.0.0.5] UDP Timeout at the count:  0",
                                            "[10.0.0.5] UDP Timeout at the count: " + c.lastTimeout,
                                            "[10.0.0.5] Found nothing"}));
        EXPECT_EQ(logged(log::INFO), (std::vector<std::string>{"Scan LAN"}));
    }
}

std::vector<std::string> numberedLines(int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i < to; ++i) out.push_back("QA" + std::to_string(i) + ",10.0.0.9,1");
    return out;
}

// The window is time: however many replies come at once, each is taken; one that comes after
// the last slice is not.
TEST_F(LanScan, EveryReplyWithinTheWindowBecomesALineInArrivalOrder) {
    struct Case {
        ScanMode mode;
        int slicesBefore;  // time-outs before the burst of replies
        int late;          // slice of the one reply sent after the burst
        std::size_t taken;
    };
    for (const Case& c :
         {Case{ScanMode::SCAN_FAST, 0, 4, 31}, Case{ScanMode::SCAN_FAST, 4, 1, 30},
          Case{ScanMode::SCAN_NORMAL, 19, 0, 31}, Case{ScanMode::SCAN_NORMAL, 10, 10, 30}}) {
        SCOPED_TRACE(c.slicesBefore);
        net.addresses = {nic("eth0", "10.0.0.5")};
        auto& script = net.script["10.0.0.5"];
        script.assign(static_cast<std::size_t>(c.slicesBefore), Event{});
        for (const std::string& line : numberedLines(0, 30))
            script.push_back(reply(line, "10.0.0.9"));
        for (int i = 0; i < c.late; ++i) script.push_back(Event{});
        script.push_back(reply("QA30,10.0.0.9,1", "10.0.0.9"));
        LanScanner scanner(net.seams());
        RetType r = scanner.scanWithMode(c.mode);
        EXPECT_TRUE(r.ok());
        EXPECT_EQ(scanLines(r), numberedLines(0, static_cast<int>(c.taken)));
        EXPECT_EQ(scanner.recvQueue(), scanLines(r));
        script.clear();
    }
    EXPECT_EQ(logged(log::INFO)[1], "[10.0.0.5] Recv info from: 10.0.0.9");
}

TEST_F(LanScan, ADatagramThatIsNoTextIsSkippedAndListeningGoesOn) {
    const std::string head = "S" + std::string(254, 'x');
    const std::string cut = head + "\xc3\xa9,10.0.0.7,5";  // the read of 256 bytes splits the é
    net.addresses = {nic("eth0", "10.0.0.5")};
    net.script["10.0.0.5"] = {
        reply("\xff", "10.0.0.66"),           reply("S1,10.0.0.7,1", "10.0.0.7"),
        reply("\xed\xa0\x80", "10.0.0.66"),   reply(cut, "10.0.0.7"),
        reply("S2,10.0.0.9\xc3", "10.0.0.9"),  // cut by its sender
        reply("S2,10.0.0.8,1", "10.0.0.8")};
    LanScanner scanner(net.seams());
    RetType r = scanner.scanWithMode(ScanMode::SCAN_FAST);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(scanLines(r), (std::vector<std::string>{"S1,10.0.0.7,1", head, "S2,10.0.0.8,1"}));
    EXPECT_EQ(logged(log::WARNING),
              (std::vector<std::string>{
                  "[10.0.0.5] Skipped 2 replies from 10.0.0.66 (not UTF-8: 2), the first: b'\\xff'",
                  "[10.0.0.5] Skipped 1 reply from 10.0.0.9 (not UTF-8: 1), the first: "
                  "b'S2,10.0.0.9\\xc3'"}));
    EXPECT_TRUE(logged(log::ERROR).empty());
}

TEST_F(LanScan, JunkBeforeTheReplyDoesNotEndTheWindow) {
    net.addresses = {nic("eth0", "10.0.0.5")};
    auto& script = net.script["10.0.0.5"];
    script.assign(10000, reply("\xff\xfe", "10.0.0.66"));
    script.push_back(reply("S1,10.0.0.7,1", "10.0.0.7"));
    LanScanner scanner(net.seams());
    EXPECT_EQ(scanLines(scanner.scanWithMode(ScanMode::SCAN_FAST)),
              (std::vector<std::string>{"S1,10.0.0.7,1"}));
    EXPECT_EQ(logged(log::WARNING),
              (std::vector<std::string>{"[10.0.0.5] Skipped 10000 replies from 10.0.0.66 (not "
                                        "UTF-8: 10000), the first: b'\\xff\\xfe'"}));
}

// A flood of well-formed lines from one neighbour: what is kept from it is bounded, the
// window is read to its end, and the instrument answering after the flood is listed.
TEST_F(LanScan, AFloodingNeighbourKeepsItsShareAndTheWindowGoesOn) {
    const int share = static_cast<int>(LanScanner::MAX_REPLIES_PER_SENDER);
    net.addresses = {nic("eth0", "10.0.0.5")};
    auto& script = net.script["10.0.0.5"];
    for (const std::string& line : numberedLines(0, 10000))
        script.push_back(reply(line, "10.0.0.9"));
    script.push_back(Event{});
    script.push_back(reply("REAL,10.0.0.7,5", "10.0.0.7"));
    LanScanner scanner(net.seams());
    RetType r = scanner.scanWithMode(ScanMode::SCAN_NORMAL);
    EXPECT_TRUE(r.ok());
    std::vector<std::string> expected = numberedLines(0, share);
    expected.push_back("REAL,10.0.0.7,5");
    EXPECT_EQ(scanLines(r), expected);
    EXPECT_EQ(net.receives["10.0.0.5"], 10000 + 1 + 20);  // every datagram, then the window
    EXPECT_EQ(logged(log::WARNING),
              (std::vector<std::string>{fmt::format(
                  "[10.0.0.5] Skipped {} replies from 10.0.0.9 (over {} from one sender: {}), "
                  "the first: 'QA{},10.0.0.9,1'",
                  10000 - share, share, 10000 - share, share)}));
}

// Many senders: the lines kept in all are bounded too, and each sender passed over is told
// once.
TEST_F(LanScan, LinesKeptInAllAreBounded) {
    const std::size_t limit = LanScanner::MAX_REPLIES;
    net.addresses = {nic("eth0", "10.0.0.5")};
    auto& script = net.script["10.0.0.5"];
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < limit + 2; ++i) {
        const std::string ip = fmt::format("10.1.{}.{}", i / 250, i % 250 + 1);
        lines.push_back("SN" + std::to_string(i) + "," + ip + ",1");
        script.push_back(reply(lines.back(), ip));
    }
    script.push_back(reply("X,10.0.0.99,1", "10.1.4.2"));  // the same sender again
    LanScanner scanner(net.seams());
    RetType r = scanner.scanWithMode(ScanMode::SCAN_FAST);
    lines.resize(limit);
    EXPECT_EQ(scanLines(r), lines);
    EXPECT_EQ(
        logged(log::WARNING),
        (std::vector<std::string>{
            "[10.0.0.5] Skipped 1 reply from 10.1.4.1 (over 1000 in all: 1), the first: "
            "'SN1000,10.1.4.1,1'",
            "[10.0.0.5] Skipped 2 replies from 10.1.4.2 (naming another address: 1, over 1000 in "
            "all: 1), the first: 'SN1001,10.1.4.2,1'"}));
}

// Neighbours chatting to the scan port, each within its bound, together fill the bound in all
// before the instruments answer: the instruments' lines still take the places of the
// neighbours' latest lines, up to a fair share (a host answering for several instruments keeps
// them all), and the lines stay in arrival order.
TEST_F(LanScan, EverySenderKeepsItsFairShareOnceTheBoundInAllIsFull) {
    const struct {
        const char* name;
        std::vector<std::pair<int, int>> late;  // (host 10.0.0.<n>, lines it sends)
    } cases[] = {
        {"five instruments, one line each", {{30, 1}, {31, 1}, {32, 1}, {33, 1}, {34, 1}}},
        {"one host answering for three instruments", {{30, 3}}},
        {"a host answering for three beside a one-line instrument", {{30, 3}, {31, 1}}},
    };
    const std::size_t share = LanScanner::MAX_REPLIES_PER_SENDER;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sink->clear();
        net.addresses = {nic("eth0", "10.0.0.5")};
        auto& script = net.script["10.0.0.5"];
        std::vector<std::string> chat;
        for (std::size_t round = 0; round < share; ++round) {
            for (int n = 0; n < 20; ++n) {
                const std::string sender = fmt::format("10.0.0.{}", 100 + n);
                script.push_back(reply("hello", sender));
                chat.push_back(sender);
            }
        }
        std::vector<std::string> late;
        for (const auto& [host, count] : c.late) {
            for (int k = 0; k < count; ++k) {
                const std::string ip = fmt::format("10.0.0.{}", host);
                late.push_back(fmt::format("LATE-{},{},5", late.size(), ip));
                script.push_back(reply(late.back(), ip));
            }
        }
        LanScanner scanner(net.seams());
        RetType r = scanner.scanWithMode(ScanMode::SCAN_NORMAL);

        const std::size_t chatKept = LanScanner::MAX_REPLIES - late.size();
        std::vector<std::string> expected(chatKept, "hello");
        expected.insert(expected.end(), late.begin(), late.end());
        EXPECT_EQ(scanLines(r), expected);
        const std::vector<LanScanner::Reply> kept = scanner.replies();
        for (std::size_t i = 0; i < chatKept; ++i) EXPECT_EQ(kept[i].sender, chat[i]) << i;
        // The neighbours' lines that found no room, the instruments' places among them, are
        // told.
        std::size_t skipped = 0;
        for (const std::string& warning : logged(log::WARNING)) {
            unsigned count = 0;
            ASSERT_EQ(std::sscanf(warning.c_str(), "[10.0.0.5] Skipped %u", &count), 1) << warning;
            EXPECT_NE(warning.find("over 1000 in all"), std::string::npos) << warning;
            skipped += count;
        }
        EXPECT_EQ(skipped, chat.size() - chatKept);
    }
}

// Two scans of one process at once would bind the same ports, and the system hands each reply
// to one of their sockets only: their probe-and-listen phases take turns.
TEST_F(LanScan, ScansOfOneProcessTakeTurnsAtListening) {
    net.addresses = {nic("eth0", "10.0.0.5")};
    // Each socket's first receive is held a while, so that a second scan listening at the
    // same time would be seen.
    ListeningAtOnce gate(2, std::chrono::milliseconds(300));
    net.onReceive = gate.hook();
    LanScanner a(net.seams()), b(net.seams());
    std::vector<RetType> results(2);
    std::thread other([&] { results[1] = b.scanWithMode(ScanMode::SCAN_FAST); });
    results[0] = a.scanWithMode(ScanMode::SCAN_FAST);
    other.join();
    EXPECT_TRUE(results[0].ok() && results[1].ok());
    EXPECT_EQ(net.binds.size(), 2u);
    EXPECT_EQ(gate.most, 1);
}

// The phase's records are written once its turn is let go: a log handler that scans, or
// waits for another thread's scan, runs while no scan holds the turn.
TEST_F(LanScan, RecordsOfTheListeningPhaseAreWrittenAfterItsTurn) {
    struct ScanningSink : log::Sink {
        FakeNet* net = nullptr;
        std::vector<std::string> nested;
        bool enabled(std::string_view, int) override { return true; }
        void write(const log::Record& record) override {
            if (record.message.find("Recv info from") == std::string_view::npos || !nested.empty())
                return;
            nested.push_back("running");
            try {
                LanScanner inner(net->seams());
                nested.back() = inner.scanWithMode(ScanMode::SCAN_FAST).ok() ? "OK" : "failed";
            } catch (const StopRequest&) {
                nested.back() = "stopped while waiting for the turn";
            }
        }
    };
    auto scanning = std::make_shared<ScanningSink>();
    scanning->net = &net;
    log::setSink(scanning);
    net.addresses = {nic("eth0", "10.0.0.5")};
    net.script["10.0.0.5"] = {reply("S1,10.0.0.7,1", "10.0.0.7")};
    // A turn held while the handler runs would keep both scans waiting for good: stops, asked
    // for until the scan is over, end them instead.
    std::jthread watchdog([](std::stop_token over) {
        for (int i = 0; !over.stop_requested(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (i > 60) requestStop();
        }
    });
    LanScanner scanner(net.seams());
    std::vector<std::string> lines;
    try {
        lines = scanLines(scanner.scanWithMode(ScanMode::SCAN_FAST));
    } catch (const StopRequest&) {
        lines = {"stopped"};
    }
    watchdog.request_stop();
    EXPECT_EQ(lines, std::vector<std::string>{"S1,10.0.0.7,1"});
    EXPECT_EQ(scanning->nested, std::vector<std::string>{"OK"});
}

TEST_F(LanScan, ReplyTextAndSenderCheck) {
    const std::string nul3("\0\0\0", 3);
    net.addresses = {nic("eth0", "10.0.0.5")};
    net.script["10.0.0.5"] = {
        reply("D1,10.0.0.7,5,DFU\r\n" + nul3, "10.0.0.7"),       // padding goes, CRLF stays
        reply(std::string("D2,10.0.0.8,5\0x", 15), "10.0.0.8"),  // inner NUL stays
        reply("EVIL,10.0.0.99,5", "10.0.0.66"),                  // names another host
        reply("EVIL2,printer.local,5", "10.0.0.66"),             // names no address at all
        reply("LONE", "10.0.0.66"),                              // names nothing: kept
        reply(" D3 , 10.0.0.3 ,7", "10.0.0.3"),                  // blanks around the field
    };
    LanScanner scanner(net.seams());
    RetType r = scanner.scanWithMode(ScanMode::SCAN_NORMAL);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(scanLines(r), (std::vector<std::string>{"D1,10.0.0.7,5,DFU\r\n",
                                                      std::string("D2,10.0.0.8,5\0x", 15), "LONE",
                                                      " D3 , 10.0.0.3 ,7"}));
    auto senders = scanner.replies();
    ASSERT_EQ(senders.size(), 4u);
    EXPECT_EQ(senders[2].sender, "10.0.0.66");
    EXPECT_EQ(logged(log::WARNING),
              (std::vector<std::string>{"[10.0.0.5] Skipped 2 replies from 10.0.0.66 (naming "
                                        "another address: 2), the first: 'EVIL,10.0.0.99,5'"}));
}

TEST_F(LanScan, LongReplyIsCutAtTheBufferSize) {
    net.addresses = {nic("eth0", "10.0.0.5")};
    std::string big = "S,10.0.0.7," + std::string(400, 'x');
    net.script["10.0.0.5"] = {reply(big, "10.0.0.7")};
    LanScanner scanner(net.seams());
    EXPECT_EQ(scanLines(scanner.scan()), (std::vector<std::string>{big.substr(0, 256)}));
}

TEST_F(LanScan, ReceiveFailureEndsThatAddressAndBecomesTheScanResult) {
    net.addresses = {nic("eth0", "10.0.0.5")};
    net.script["10.0.0.5"] = {reply("S1,10.0.0.7,1", "10.0.0.7"), Event{Event::Failure, {}},
                              reply("S3,10.0.0.7,1", "10.0.0.7")};
    LanScanner scanner(net.seams());
    RetType r = scanner.scan();
    EXPECT_EQ(r.code, RetCode::ERROR_SOCKET);
    EXPECT_EQ(r.msg, "UDP recv error");
    EXPECT_TRUE(r.data.isNone());
    EXPECT_EQ(net.receives["10.0.0.5"], 2);  // no attempt after the failure
    EXPECT_EQ(scanner.recvQueue(), (std::vector<std::string>{"S1,10.0.0.7,1"}));
    EXPECT_EQ(logged(log::ERROR).at(0), "UDP recv error");
    EXPECT_FALSE(failures().at(0).empty());
}

TEST_F(LanScan, BindFailureWinsInSubmissionOrderWhileOtherRepliesStay) {
    net.addresses = {nic("eth0", "10.0.0.5"), nic("eth1", "10.0.1.5"), nic("eth2", "10.0.2.5")};
    net.bindFailures["10.0.1.5"] = "[Errno 98] Address already in use";
    net.bindFailures["10.0.2.5"] = "[Errno 99] Cannot assign requested address";
    net.script["10.0.0.5"] = {reply("S1,10.0.0.7,1", "10.0.0.7")};
    LanScanner scanner(net.seams());
    RetType r = scanner.scan();
    EXPECT_EQ(r.code, RetCode::ERROR_SOCKET);
    EXPECT_EQ(r.msg,
              "UDP bind error with 10.0.1.5:7026, please check RJ45 cable or network settings");
    EXPECT_EQ(scanner.recvQueue(), (std::vector<std::string>{"S1,10.0.0.7,1"}));
    auto errors = logged(log::ERROR);
    auto at = std::find(errors.begin(), errors.end(),
                        "UDP bind error with 10.0.1.5:7026, please check RJ45 cable or network "
                        "settings");
    ASSERT_NE(at, errors.end());
    EXPECT_EQ(failures().at(static_cast<std::size_t>(at - errors.begin())),
              "OSError: [Errno 98] Address already in use");
}

TEST_F(LanScan, ModeWithoutListeningTimeIsRefusedBeforeAnyProbe) {
    net.addresses = {nic("eth0", "10.0.0.5", false), nic("eth1", "10.0.1.5")};
    LanScanner scanner(net.seams());
    EXPECT_THROW(scanner.scanWithMode(ScanMode::SCAN_COMM_SKIP), IndexError);
    EXPECT_TRUE(net.binds.empty());

    net.addresses = {nic("eth0", "10.0.0.5", false)};  // never looked up without an up address
    RetType r = scanner.scanWithMode(ScanMode::SCAN_COMM_SKIP);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.msg, "Down interfaces: ['10.0.0.5']");
}

TEST_F(LanScan, ListingFailureIsRaisedWithTheQueueEmptied) {
    net.addresses = {nic("eth0", "10.0.0.5")};
    net.script["10.0.0.5"] = {reply("S1,10.0.0.7,1", "10.0.0.7")};
    LanScanner scanner(net.seams());
    ASSERT_EQ(scanner.scan().data.items().size(), 1u);
    net.listFails = true;
    EXPECT_THROW(scanner.scan(), OSError);
    EXPECT_TRUE(scanner.recvQueue().empty());
}

TEST_F(LanScan, AddressesListenAtTheSameTime) {
    constexpr int kAddresses = 4;
    for (int i = 0; i < kAddresses; ++i)
        net.addresses.push_back(nic("eth" + std::to_string(i), "10.0." + std::to_string(i) + ".5"));
    // Run one after the other, the first would give up waiting for the others and the count
    // would stay below four.
    ListeningAtOnce gate(kAddresses, std::chrono::seconds(2));
    net.onReceive = gate.hook();
    LanScanner scanner(net.seams());
    EXPECT_TRUE(scanner.scanWithMode(ScanMode::SCAN_FAST).ok());
    EXPECT_EQ(gate.most, kAddresses);
}

TEST(LanReply, TextAndNamedAddress) {
    EXPECT_EQ(lan_reply::text(std::string("a\0b\0\0", 5)), std::string("a\0b", 3));
    EXPECT_EQ(lan_reply::text(std::string("\0\0", 2)), "");
    EXPECT_EQ(lan_reply::text("caf\xc3\xa9"), "caf\xc3\xa9");
    for (const char* bad : {"\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "ab\xe2\x82"})
        EXPECT_EQ(lan_reply::text(bad), std::nullopt) << bad;
    // A read that filled its buffer keeps the whole characters before a cut at its end; any
    // other fault still makes the datagram no text.
    EXPECT_EQ(lan_reply::text("ab\xe2\x82", true), "ab");
    EXPECT_EQ(lan_reply::text("ab\xf0", true), "ab");
    EXPECT_EQ(lan_reply::text(std::string("ab\0\xe2", 4), true), "ab");
    for (const char* bad : {"ab\xe2\x28", "a\xff\x62\xe2", "ab\xff", "ab\xed\xa0"})
        EXPECT_EQ(lan_reply::text(bad, true), std::nullopt) << bad;
    EXPECT_EQ(lan_reply::namedAddress("SN,10.0.0.1,5"), "10.0.0.1");
    EXPECT_EQ(lan_reply::namedAddress("SN,10.0.0.1\r\n"), "10.0.0.1");
    EXPECT_EQ(lan_reply::namedAddress("SN"), std::nullopt);
    EXPECT_TRUE(lan_reply::namesSender("10.0.0.1", "10.0.0.1"));
    EXPECT_FALSE(lan_reply::namesSender("10.0.0.2", "10.0.0.1"));
    EXPECT_FALSE(lan_reply::namesSender("", "10.0.0.1"));
}

}  // namespace
}  // namespace orv
