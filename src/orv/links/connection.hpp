#pragma once

#include "orv/base/enums.hpp"
#include "orv/base/ret_type.hpp"
#include "orv/base/value.hpp"

namespace orv {

// The link to one instrument. The communication service keeps one per serial number and
// hands the same object to the driver, so a link lives as long as either holds it.
class DevConnection {
public:
    virtual ~DevConnection() = default;
    virtual bool initConnection() = 0;
    virtual Value getConnAvailable() = 0;
    virtual void setConnTimeout(const Value& timeout) = 0;
    virtual RetType sendCmd(const Value& cmd, RspType rspType = RspType::RSP_NONE,
                            double user_delay = 0) = 0;
    virtual bool closeConnection() = 0;
};

}  // namespace orv
