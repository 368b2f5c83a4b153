#pragma once

#include <memory>

#include "orv/base/enums.hpp"
#include "orv/base/ret_type.hpp"
#include "orv/pysem/value.hpp"
#include "orv/service/device_link.hpp"

namespace orv {

// What the facade asks of a communication service. The local service scans and connects;
// the web service only creates web connections. An operation the service does not offer
// throws AttributeError, as calling it on the host object would.
class CommPort {
public:
    virtual ~CommPort() = default;

    // RetData is the list of scan lines "SN,address,dev_type" (",DFU" appended for a device
    // in its boot loader).
    virtual RetType scanDevices(ScanMode mode, const Value& interface) = 0;
    // Opens (or replaces) the link for `sn`; OK when it is ready.
    virtual RetType connectDevice(const Value& sn, const Value& address,
                                  const Value& interface) = 0;
    // The link held for `sn`, null when there is none.
    virtual std::shared_ptr<DeviceLink> getDeviceConn(const Value& sn) = 0;
    // The interface whose last scan saw `sn`; ValueError when none did.
    virtual Value getDeviceInterface(const Value& sn) = 0;
    // A new web connection for `sn`, replacing any held before.
    virtual std::shared_ptr<DeviceLink> initDeviceConn(const Value& sn) = 0;
};

}  // namespace orv
