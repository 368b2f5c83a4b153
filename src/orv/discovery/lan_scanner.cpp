#include "orv/discovery/lan_scanner.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <stdexcept>

#include "orv/discovery/in_turn.hpp"
#include "orv/discovery/lan_reply.hpp"
#include "orv/discovery/task_pool.hpp"
#include "orv/log/log_failure.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv {

namespace {

// Why a phase asked for in turn did not run.
std::string notRun(const InTurn& turn) {
    switch (turn.kind) {
        case InTurn::Kind::Busy:
            return fmt::format("LAN scan ports busy: {} has kept them over {:g} s", turn.detail,
                               LanScanner::TURN_WAIT);
        case InTurn::Kind::Ending:
            return "LAN scan not run: the process is ending";
        case InTurn::Kind::NoLine:
            return "LAN scan not run: its turn could not be taken: " + turn.detail;
        default:
            return "LAN scan not finished here: the process was forked during it, and the scan "
                   "went on in its parent";
    }
}

// Loopback and link-local addresses lead to no instrument. The tests look for the text
// anywhere in the address, so 10.169.254.7 is left out too.
bool skipped(const std::string& address) {
    return address.find("127.0.0.1") != std::string::npos ||
           address.find("169.254") != std::string::npos;
}

std::string describe(const NetAddress& a) {
    return fmt::format("{}: family=AF_INET address={} netmask={} broadcast={}", a.interface,
                       a.address, a.netmask, a.broadcast.empty() ? "None" : a.broadcast);
}

Value textList(const std::vector<std::string>& items) {
    ValueList out(items.begin(), items.end());
    return Value(std::move(out));
}

}  // namespace

ScanMode scanModeArg(const Value& mode) {
    if (!mode.isEnum<ScanMode>()) {
        throw TypeError(
            fmt::format("scanMode must be a ScanMode member, not '{}'", mode.typeName()));
    }
    return mode.as<ScanMode>();
}

LanScanner::LanScanner() : LanScanner(Seams{}) {}

LanScanner::LanScanner(Seams seams) : seams_(std::move(seams)) {}

RetType LanScanner::scan() { return scanWithMode(ScanMode::SCAN_NORMAL); }

std::vector<LanScanner::Reply> LanScanner::replies() const {
    std::lock_guard lock(repliesMutex_);
    return replies_;
}

LanScanner::AddressTable LanScanner::getNICs() {
    AddressTable table;
    for (const NetAddress& a : seams_.interfaces->ipv4Addresses()) {
        if (skipped(a.address)) continue;
        logger().debug("[{}] {}", a.up ? "UP" : "DOWN", describe(a));
        auto known = std::find_if(table.begin(), table.end(),
                                  [&](const auto& row) { return row.first == a.address; });
        if (known == table.end()) {
            table.emplace_back(a.address, a.up);
        } else {
            known->second = a.up;  // a repeated address keeps its place and port
        }
    }
    return table;
}

int LanScanner::scanCount(ScanMode mode) {
    const auto index = static_cast<std::int64_t>(mode);
    if (index < 0 || index >= static_cast<std::int64_t>(RECV_TIMEOUT.size()))
        throw IndexError("list index out of range");
    // Truncated as the host's int() does: 0.6 / 0.1 is 5.999..., so fast mode listens 5 times.
    return static_cast<int>(RECV_TIMEOUT[index] / SLICE);
}

// One address's share of a scan's listening phase.
struct LanScanner::Listening {
    ReplyTally& tally;
    std::atomic<std::uint64_t>& arrivals;  // shared by the addresses: orders their lines
};

RetType LanScanner::scanWithMode(ScanMode mode) {
    logger().info("Scan LAN");
    clearQueue();
    {
        std::lock_guard lock(repliesMutex_);
        replies_.clear();
    }
    const AddressTable table = getNICs();
    std::atomic<std::uint64_t> arrivals{0};
    std::vector<ReplyTally> tallies;
    std::vector<std::function<RetType()>> tasks;
    std::vector<std::string> down;
    std::optional<int> count;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& [address, up] = table[i];
        if (!up) {
            down.push_back(address);  // keeps its position: later ports skip it
            continue;
        }
        if (!count) count = scanCount(mode);
        const int port = SRC_PORT + static_cast<int>(i);
        tallies.emplace_back(MAX_REPLIES_PER_SENDER, MAX_REPLIES);
        tasks.emplace_back([this, &tallies, &arrivals, k = tallies.size() - 1, address = address,
                            port, n = *count] {
            Listening listening{tallies[k], arrivals};
            return udpScanning(address, port, n, listening);
        });
    }
    const std::vector<RetType> results = probeAndListen(tasks);
    keepInArrivalOrder(tallies);
    for (const RetType& result : results) {
        if (!result.ok()) return result;
    }
    RetType result(RetCode::OK, std::nullopt, recvQueueValue());
    if (recvQueue().empty() && !down.empty())
        result.msg = "Down interfaces: " + pysem::repr(textList(down));
    return result;
}

// The scans take turns at probing and listening (see the class). A wait for the turn can be
// stopped; the records of the phase are written once the turn is let go (runInTurn), also
// when it is stopped.
std::vector<RetType> LanScanner::probeAndListen(
    const std::vector<std::function<RetType()>>& tasks) {
    if (tasks.empty()) return {};
    std::vector<RetType> results;
    const InTurn turn = runInTurn(std::string(TURN_NAME), TURN_WAIT, [&](const auto& cancelled) {
        results = runTasks(tasks, defaultPoolSize(), [&] {
            if (cancelled()) throw StopRequest();
        });
    });
    if (turn.kind != InTurn::Kind::Ran) {
        std::string msg = notRun(turn);
        logger().error("{}", msg);
        results.assign(1, RetType(RetCode::ERROR_SOCKET, std::move(msg)));
    }
    return results;
}

// The lines replace what the queue holds: a scan that a signal handler made while this one
// waited has filled it meanwhile.
void LanScanner::keepInArrivalOrder(const std::vector<ReplyTally>& tallies) {
    std::vector<const ReplyTally::Kept*> lines;
    for (const ReplyTally& tally : tallies)
        for (const ReplyTally::Kept& kept : tally.kept()) lines.push_back(&kept);
    std::sort(lines.begin(), lines.end(),
              [](const auto* a, const auto* b) { return a->arrival < b->arrival; });
    std::lock_guard lock(repliesMutex_);
    replies_.clear();
    clearQueue();
    for (const ReplyTally::Kept* kept : lines) {
        replies_.push_back(Reply{kept->line, kept->sender});
        appendLine(kept->line);
    }
}

RetType LanScanner::udpScanning(const std::string& bindIP, int bindPort, int scanCount,
                                Listening& listening) {
    std::unique_ptr<DatagramSocket> socket;
    try {
        if (bindPort < 0 || bindPort > 65535)
            throw std::out_of_range("bind(): port must be 0-65535.");
        socket = seams_.sockets(SLICE);
        socket->bind(bindIP, bindPort);
        socket->sendTo(CMD, std::string(BROADCAST_IP), BROADCAST_PORT);
    } catch (const OSError&) {
        std::string msg =
            fmt::format("UDP bind error with {}:{}, please check RJ45 cable or network settings",
                        bindIP, bindPort);
        log::logFailure(logger(), msg);
        return RetType(RetCode::ERROR_SOCKET, msg);
    } catch (const std::exception&) {
        std::string msg = fmt::format("UDP creation error with {}:{}", bindIP, bindPort);
        log::logFailure(logger(), msg);
        return RetType(RetCode::ERROR_SOCKET, msg);
    }
    RetType result;
    receiveAll(bindIP, *socket, scanCount, listening, result);
    for (const std::string& line : listening.tally.report(bindIP)) logger().warning("{}", line);
    if (listening.tally.kept().empty()) logger().debug("[{}] Found nothing", bindIP);
    return result;
}

// The window is time, not a number of datagrams: a burst of junk, or more instruments than
// receive attempts, must not end it before every instrument has answered. It ends at most one
// receive slice late.
void LanScanner::receiveAll(const std::string& bindIP, DatagramSocket& socket, int scanCount,
                            Listening& listening, RetType& result) {
    const double end = seams_.now() + scanCount * SLICE;
    for (int i = 0; !taskCancelled(); ++i) {
        try {
            std::optional<Datagram> datagram = socket.receive(BUF_SIZE);
            const bool over = seams_.now() >= end;
            if (datagram) {
                takeDatagram(bindIP, *datagram, listening);
            } else if (i == 0 || over) {
                // Counted in slices of the window, the last one whenever it comes.
                logger().debug("[{}] UDP Timeout at the count: {:2d}", bindIP,
                               over ? scanCount - 1 : 0);
            }
            if (over) break;
        } catch (const std::exception&) {
            result = RetType(RetCode::ERROR_SOCKET, std::string("UDP recv error"));
            log::logFailure(logger(), "UDP recv error");
            break;
        }
    }
}

// A datagram that is not text, or names a host other than its sender, is no instrument's
// line; it must not cost the replies around it. Only the datagrams kept are told one by one:
// the others are counted in the tally's report, so a flood does not become as many records.
void LanScanner::takeDatagram(const std::string& bindIP, const Datagram& datagram,
                              Listening& listening) {
    std::optional<std::string> line =
        lan_reply::text(datagram.data, datagram.data.size() == BUF_SIZE);
    if (!line) {
        listening.tally.skip(datagram.senderIp, ReplyTally::Skip::NotText,
                             [&] { return pysem::bytesRepr(datagram.data); });
        return;
    }
    std::optional<std::string> named = lan_reply::namedAddress(*line);
    if (named && !lan_reply::namesSender(*named, datagram.senderIp)) {
        listening.tally.skip(datagram.senderIp, ReplyTally::Skip::NamesOther,
                             [&] { return pysem::strRepr(*line); });
        return;
    }
    const std::uint64_t arrival = listening.arrivals++;
    if (listening.tally.offer({arrival, std::move(*line), datagram.senderIp}))
        logger().info("[{}] Recv info from: {}", bindIP, datagram.senderIp);
}

}  // namespace orv
