#include "orv/update/tftp_client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

#include "orv/base/stop.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/text/ascii.hpp"

namespace orv::tftp {

namespace {

constexpr int kSends = 3;
constexpr std::size_t kDefaultBlockSize = 512;
constexpr std::size_t kMinBlockSize = 8;  // the smallest RFC 2348 allows
// Replies to a write client are short; a longer datagram is cut and then fails to parse.
constexpr std::size_t kReceiveBytes = 1024;

std::optional<std::size_t> parseSize(const std::string& text) {
    std::size_t value = 0;
    auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (err != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// Option names are case-insensitive (RFC 2347).
bool sameOption(std::string_view a, std::string_view b) { return ascii::sameIgnoringCase(a, b); }

class Transfer {
public:
    Transfer(const Upload& request, const DatagramSocketFactory& sockets)
        : request_(request), socket_(sockets(request.timeout)) {
        // A host where no boot loader listens says so at once; the time-outs would take minutes.
        socket_->watchUnreachable();
    }

    void run(std::string_view data, const Progress& progress) {
        Reply first = exchange(
            writeRequest(request_.filename, request_.options),
            [](const Reply& r) { return r.opcode == OACK || (r.opcode == ACK && r.number == 0); });
        if (first.opcode == OACK) blockSize_ = negotiate(first.options);
        answered_ = true;
        total_ = data.size();

        std::string packet;
        packet.reserve(4 + blockSize_);
        // The last block is shorter than the others, empty when the size is a multiple.
        const std::size_t blocks = data.size() / blockSize_ + 1;
        std::uint16_t block = 0;
        for (std::size_t i = 0; i < blocks; ++i) {
            ++block;  // 65535 wraps to 0, as servers expect of long transfers
            const std::size_t offset = i * blockSize_;
            std::string_view payload = data.substr(offset, blockSize_);
            dataPacket(packet, block, payload);
            exchange(packet,
                     [block](const Reply& r) { return r.opcode == ACK && r.number == block; });
            acknowledged_ = offset + payload.size();
            if (progress) progress(acknowledged_, data.size());
            stopPoint();  // blocks acknowledged at once never wait
        }
    }

private:
    template <class Accept>
    Reply exchange(std::string_view packet, const Accept& accept) {
        for (int send = 0; send < kSends; ++send) {
            sendToPeer(packet);
            if (std::optional<Reply> reply = awaitReply(accept)) return *reply;
        }
        throw TftpError(fmt::format("Timed out waiting for {}:{} after {} sends", request_.host,
                                    peerPort(), kSends));
    }

    // The awaited reply, or nullopt once `timeout` has passed. Anything else from the server
    // (a duplicate ACK among them) is passed over without a resend, so that a late ACK does
    // not double every block that follows. The socket waits a stop-check slice at most, so
    // that a Ctrl-C ends the wait at once.
    template <class Accept>
    std::optional<Reply> awaitReply(const Accept& accept) {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::duration<double>(request_.timeout);
        double wait = request_.timeout;
        for (;;) {
            const bool lastSlice = wait <= kStopCheckSeconds;
            setSocketTimeout(lastSlice ? wait : kStopCheckSeconds);
            if (std::optional<Datagram> datagram = receive()) {
                if (std::optional<Reply> reply = fromServer(*datagram); reply && accept(*reply))
                    return reply;
            } else if (lastSlice) {
                return std::nullopt;
            } else {
                checkStop();
            }
            wait = std::chrono::duration<double>(deadline - Clock::now()).count();
            if (wait <= 0) return std::nullopt;
        }
    }

    // A datagram, or nullopt when none came in the socket's time-out. A refusal from the
    // server's host ends the transfer; one from a stranger we answered is no concern of it.
    std::optional<Datagram> receive() {
        try {
            return socket_->receive(kReceiveBytes);
        } catch (const PeerUnreachable& e) {
            if (e.refused(peerIp(), peerPort())) peerGone(e);
            return std::nullopt;
        }
    }

    [[noreturn]] void peerGone(const PeerUnreachable& e) const {
        std::string where = fmt::format("{}:{}", peerIp(), peerPort());
        if (!answered_) throw NoServer(std::move(where), std::strerror(e.error()));
        throw BrokenOff(std::move(where), std::strerror(e.error()), acknowledged_, total_);
    }

    // The reply in a datagram from the server; a stranger is refused, an ERROR packet raised.
    std::optional<Reply> fromServer(const Datagram& datagram) {
        std::optional<Reply> reply = readReply(datagram.data);
        if (!fromPeer(datagram, reply.has_value())) {
            refuseStranger(datagram);
            return std::nullopt;
        }
        if (reply && reply->opcode == ERROR) {
            throw TftpError(fmt::format("Error packet from {}:{}: code {}, {}", peer_->ip,
                                        peer_->port, reply->number, reply->message));
        }
        return reply;
    }

    // The first well-formed reply from the server's address fixes the peer's transfer ID.
    bool fromPeer(const Datagram& datagram, bool wellFormed) {
        if (peer_) return datagram.senderIp == peer_->ip && datagram.senderPort == peer_->port;
        if (datagram.senderIp != request_.host) return false;
        if (wellFormed) peer_ = Peer{datagram.senderIp, datagram.senderPort};
        return true;
    }

    void refuseStranger(const Datagram& datagram) {
        try {
            socket_->sendTo(errorPacket(UNKNOWN_TRANSFER_ID, "Unknown transfer ID"),
                            datagram.senderIp, datagram.senderPort);
        } catch (const OSError&) {
            // Whether a stranger hears the refusal does not concern our transfer.
        }
    }

    std::size_t negotiate(const Options& offered) {
        std::size_t blockSize = kDefaultBlockSize;
        for (const auto& [name, value] : offered) {
            const std::string* asked = requested(name);
            if (!asked) refuse("Option not requested: " + name);
            if (!sameOption(name, "blksize")) continue;
            std::optional<std::size_t> size = parseSize(value);
            std::optional<std::size_t> limit = parseSize(*asked);
            if (!size || !limit || *size < kMinBlockSize || *size > *limit)
                refuse("Block size not acceptable: " + value);
            blockSize = *size;
        }
        return blockSize;
    }

    const std::string* requested(const std::string& name) const {
        for (const auto& [asked, value] : request_.options)
            if (sameOption(asked, name)) return &value;
        return nullptr;
    }

    [[noreturn]] void refuse(const std::string& why) {
        sendToPeer(errorPacket(OPTION_REFUSED, why));
        throw TftpError("Option negotiation failed: " + why);
    }

    // A pending refusal surfaces at the next send too; one that was a stranger's spoils
    // nothing but that attempt.
    void sendToPeer(std::string_view packet) {
        try {
            socket_->sendTo(packet, peerIp(), peerPort());
        } catch (const PeerUnreachable& e) {
            if (e.refused(peerIp(), peerPort())) peerGone(e);
            socket_->sendTo(packet, peerIp(), peerPort());
        }
    }

    const std::string& peerIp() const { return peer_ ? peer_->ip : request_.host; }
    int peerPort() const { return peer_ ? peer_->port : request_.port; }

    void setSocketTimeout(double seconds) {
        if (seconds == socketTimeout_) return;
        socket_->setTimeout(seconds);
        socketTimeout_ = seconds;
    }

    struct Peer {
        std::string ip;
        int port;
    };

    const Upload& request_;
    std::unique_ptr<DatagramSocket> socket_;
    double socketTimeout_ = request_.timeout;
    std::optional<Peer> peer_;
    std::size_t blockSize_ = kDefaultBlockSize;
    bool answered_ = false;  // the server answered the request
    std::uint64_t acknowledged_ = 0;
    std::uint64_t total_ = 0;
};

}  // namespace

void upload(const Upload& request, std::string_view data, const Progress& progress,
            const DatagramSocketFactory& sockets) {
    Transfer(request, sockets).run(data, progress);
}

}  // namespace orv::tftp
