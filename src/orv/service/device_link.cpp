/*
 * Forwards link operations to one shared DevConnection, with the connection's own delay filled in
 * when a send names none. Restarting and the raw channel depend on the concrete connection type,
 * so those two probe it with dynamic_cast and raise a Python-style error when it does not fit.
 */
#include "orv/service/device_link.hpp"

#include "orv/links/connection.hpp"
#include "orv/links/raw_channel_link.hpp"
#include "orv/links/rebootable_link.hpp"
#include "orv/pysem/errors.hpp"

namespace orv {

LocalLink::LocalLink(std::shared_ptr<DevConnection> connection)
    : connection_(std::move(connection)) {}

RetType LocalLink::send(const Value& cmd, RspType rsp, const SendOptions& options) {
    // Only an absent user_delay takes the default: an explicit 0.0 is passed on as 0.0.
    // apply_sending is not read.
    return connection_->sendCmd(cmd, rsp,
                                options.user_delay.value_or(connection_->defaultUserDelay()));
}

RetType LocalLink::sendWithDefaults(const Value& cmd) { return connection_->sendCmd(cmd); }

bool LocalLink::initConnection() { return connection_->initConnection(); }

bool LocalLink::initConnectionRebooting() {
    auto* rebootable = dynamic_cast<RebootableLink*>(connection_.get());
    if (!rebootable) {
        throw TypeError("initConnection() got an unexpected keyword argument 'reboot'");
    }
    return rebootable->initConnection(true);
}

bool LocalLink::closeConnection() { return connection_->closeConnection(); }

Value LocalLink::getConnAvailable() { return connection_->getConnAvailable(); }

void LocalLink::setConnTimeout(const Value& timeout) { connection_->setConnTimeout(timeout); }

void LocalLink::setReplyFraming(ReplyFraming framing) { connection_->setReplyFraming(framing); }

RawChannelLink& LocalLink::rawChannel() {
    auto* raw = dynamic_cast<RawChannelLink*>(connection_.get());
    if (!raw) throw AttributeError("'DevConnection' object has no attribute 'pureSendTcpCmd'");
    return *raw;
}

bool LocalLink::hasWebCallback() const {
    // Throws instead of answering false, so a caller that may hold either kind of link has to test
    // isWeb() first.
    throw AttributeError("'DevConnection' object has no attribute 'web_callback'");
}

Value LocalLink::object() const { return Value::object(connection_, "DevConnection"); }

}  // namespace orv
