#include "orv/update/fpga_link.hpp"

#include "orv/links/tcp_connection.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/str_methods.hpp"
#include "orv/pysem/value.hpp"

namespace orv::update {

std::string replyText(const Value& data) {
    if (!data.isStr()) return {};
    return pysem::strip(data.asStr());
}

std::shared_ptr<TcpConnection> openFpgaConnection(const std::string& address, const Value& port) {
    auto conn = std::make_shared<TcpConnection>(Value(address), pysem::clampedInt(port));
    if (!conn->initConnection()) {
        throw ConnectionError("Cannot connect to " + address + ":" + pyops::intDecimal(port));
    }
    return conn;
}

std::string TcpFpgaLink::sendText(std::string_view line) {
    return replyText(conn_->sendCmd(Value::bytes(std::string(line)), RspType::RSP_LIST).data);
}

void TcpFpgaLink::sendRaw(std::string_view bytes) {
    // Every raw write is a command whose answer is read next: an earlier answer's rest must
    // not pass for it. A broken socket fails the write below, which reports it.
    try {
        conn_->dropStaleReply();
    } catch (const OSError&) {
    }
    conn_->sendRawBytes(Value::bytes(std::string(bytes)));
}

std::string TcpFpgaLink::recvRaw(const Value& size) { return conn_->recvRawBytes(size); }

void TcpFpgaLink::close() { conn_->closeConnection(); }

}  // namespace orv::update
