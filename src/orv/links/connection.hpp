#pragma once

#include "orv/base/enums.hpp"
#include "orv/base/ret_type.hpp"
#include "orv/base/value.hpp"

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
    virtual void setConnTimeout(const Value& timeout = Value()) = 0;
    // Sends one command (each link says which forms it takes) and, unless the reply type is
    // RSP_NONE, returns the reply converted by it in RetData.
    virtual RetType sendCmd(const Value& cmd, RspType rspType = RspType::RSP_NONE,
                            double user_delay = 0) = 0;
    // True when closed or never opened; the link can be opened again afterwards.
    virtual bool closeConnection() = 0;
};

}  // namespace orv
