#pragma once

#include "orv/base/enums.hpp"
#include "orv/base/ret_type.hpp"
#include "orv/base/value.hpp"

namespace orv {

// The link a driver holds to its instrument, whatever the attachment.
class DevConnection {
public:
    virtual ~DevConnection() = default;
    virtual bool initConnection() = 0;
    virtual Value getConnAvailable() = 0;  // None, true or false
    virtual void setConnTimeout(const Value& timeout) = 0;
    virtual RetType sendCmd(const Value& cmd, RspType rspType = RspType::RSP_NONE,
                            double user_delay = 0) = 0;
    virtual bool closeConnection() = 0;
};

}  // namespace orv
