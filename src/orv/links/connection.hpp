#pragma once

#include "orv/base/enums.hpp"
#include "orv/base/ret_type.hpp"
#include "orv/links/reply_framing.hpp"
#include "orv/pysem/value.hpp"

namespace orv {

// The link to one instrument, whatever the attachment. A driver holds one as its
// connection, the communication service keeps one per serial number, and both share the same
// object. Links log under "Comm".
//
// Each operation is pure, so a link class must define all five; the interface's own versions
// (connection.cpp) do nothing, for a derived class that calls them.
//
// sendCmd lets no failure of the link or the instrument escape: the RetType tells the
// outcome. initConnection and closeConnection report failure through their result and the
// log. Every call blocks until it is done, reply waits and reconnection included.
class DevConnection {
public:
    DevConnection() = default;
    virtual ~DevConnection() = default;
    DevConnection(const DevConnection&) = delete;
    DevConnection& operator=(const DevConnection&) = delete;

    // Opens the link, or opens it again after a close or a loss; true when it is ready.
    virtual bool initConnection() = 0;
    // None before the first successful open, then true while ready, false once closed.
    virtual Value getConnAvailable() = 0;
    // Seconds to wait for a reply; None or 0 re-applies the link's standing value.
    virtual void setConnTimeout(const Value& timeout) = 0;
    // Sends one command (each link says which forms it takes) and, unless the reply type is
    // RSP_NONE, returns the reply converted by it in RetData.
    //
    // No virtual function takes default arguments: a default binds to the static type of
    // the call, so a caller holding a DevConnection would send the interface's pause, never
    // the link's. Each link states its own default through defaultUserDelay() instead.
    virtual RetType sendCmd(const Value& cmd, RspType rspType, double user_delay) = 0;
    // The pause a link uses when the caller names none: 0 for the interface, 0.01 for the
    // library's links.
    virtual double defaultUserDelay() const { return 0; }
    // sendCmd with the link's own default pause (and no reply wanted unless asked for).
    RetType sendCmd(const Value& cmd, RspType rspType = RspType::RSP_NONE) {
        return sendCmd(cmd, rspType, defaultUserDelay());
    }
    // True when closed or never opened; the link can be opened again afterwards.
    virtual bool closeConnection() = 0;
    // The driver's word on how its instrument frames text answers. A link that takes no
    // text answers, or whose protocol fixes their framing (the serial link's JSON results),
    // has no use for it.
    virtual void setReplyFraming(ReplyFraming) {}
};

}  // namespace orv
