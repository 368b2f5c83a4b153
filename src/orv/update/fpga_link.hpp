#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "orv/pysem/value.hpp"

namespace orv {
class TcpConnection;
}  // namespace orv

// The four link operations the FPGA programmer uses. A TCP link is used natively; the binding
// wraps any other object that offers the same methods by name.
namespace orv::update {

class FpgaLink {
public:
    virtual ~FpgaLink() = default;
    // One command line (CR LF included) with a text reply: the reply stripped, or "" when the
    // exchange failed.
    virtual std::string sendText(std::string_view line) = 0;
    virtual void sendRaw(std::string_view bytes) = 0;
    // At most `size` bytes; "" on a failure or a time-out. `size` reaches the link as the
    // caller gave it: the link refuses one that is negative or no int as its own reads do.
    virtual std::string recvRaw(const Value& size) = 0;
    virtual void close() = 0;
};

class TcpFpgaLink : public FpgaLink {
public:
    explicit TcpFpgaLink(std::shared_ptr<TcpConnection> conn) : conn_(std::move(conn)) {}
    std::string sendText(std::string_view line) override;
    void sendRaw(std::string_view bytes) override;
    std::string recvRaw(const Value& size) override;
    void close() override;
    const std::shared_ptr<TcpConnection>& connection() const { return conn_; }

private:
    std::shared_ptr<TcpConnection> conn_;
};

inline constexpr std::int64_t kFpgaPort = 5025;

// The tool's own link: a TCP link to address:port, opened with its three connection attempts.
// ConnectionError "Cannot connect to <address>:<port>" when every attempt failed. The port is
// an int of any size: one past int64 fails as its nearest int64 does, printed whole.
std::shared_ptr<TcpConnection> openFpgaConnection(const std::string& address,
                                                  const Value& port = kFpgaPort);

// The stripped text of a reply's data, "" for anything else; shared with the binding's adapter.
std::string replyText(const Value& data);

}  // namespace orv::update
