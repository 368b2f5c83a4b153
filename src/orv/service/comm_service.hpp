#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "orv/base/order_mutex.hpp"
#include "orv/base/ret_type.hpp"
#include "orv/fork/fork_safe_mutex.hpp"
#include "orv/log/log.hpp"
#include "orv/pysem/keeps_host_objects.hpp"
#include "orv/pysem/value.hpp"
#include "orv/service/comm_defaults.hpp"

namespace orv {

// The local-mode communication service: runs the scanners and merges their scan lines,
// remembers which scanner saw a serial number, and keeps one link per serial number through
// which commands, time-outs and closes are forwarded. It catches nothing: what a scanner or
// a link raises reaches the caller.
//
// Threads may share a service. The link table has its own lock, held only to read or change
// the table, never across a link's I/O, so commands to different instruments run side by
// side, and so do connects: one to an unreachable instrument never holds up another's. Scans
// run one at a time (an order lock: let go while the host's code runs in one).
class CommService : public KeepsHostObjects {
public:
    static constexpr std::string_view VERSION = "1.1.5";

    struct Seams {
        std::vector<ScannerSlot> scanners = defaultScanners();
        // Asked at each connect, so a maker replaced later applies to later connections.
        std::function<LinkMaker(DevInterface)> links = &linkMaker;
    };

    CommService();
    explicit CommService(Seams seams);

    // RetData is always the list of lines found: COM port first, then USB, then LAN.
    RetType scanDevices(const Value& scanMode = ScanMode::SCAN_NORMAL,
                        const Value& interface = DevInterface::LAN);
    // ValueError when no scanner's last scan saw `sn`.
    DevInterface getDeviceInterface(const Value& sn) const;
    // Opens a link and keeps it under `sn`, replacing the one kept before once it opens;
    // ERROR_COMM_INIT when it does not (the earlier link stays, closed).
    RetType connectDevice(const Value& sn, const Value& address, const Value& interface);
    // Closes the link and keeps it for a later reopen; OK also when there is none.
    RetType disConnDevice(const Value& sn);
    // RetData: the link's ready flag (true, false or none); ERROR_GET_SN without a link.
    RetType getCommState(const Value& sn);
    // RetData: the link kept for `sn`; ERROR_GET_SN without one.
    RetType getDeviceConn(const Value& sn) const;
    std::shared_ptr<DevConnection> deviceConn(const Value& sn) const;  // null when none
    // The link's reply time-out in seconds; ERROR_GET_SN without a link.
    RetType setConnParam(const Value& sn, const Value& timeout);
    // `params` go to the link's sendCmd by position: cmd, rspType, user_delay.
    RetType sendDevice(const Value& sn, const ValueList& params);
    RetType queryVer() const;  // RetData: VERSION
    RetType getCLCStat(const Value& sn);
    RetType sendCLCCmd(const Value& sn, const Value& cmd);
    RetType sendPD(const Value& sn, const Value& cmd);
    RetType reInitPD(const Value& sn);

    // The links (a host's own, made by a host's link maker).
    void walkKept(KeptWalk& walk) const override;

private:
    std::shared_ptr<DevScanner> scanner(DevInterface interface) const;
    // scanDevices' work, on a thread of its own (runAside) that takes the scan lock: the
    // caller only waits, so a signal handler that runs in its wait may scan through this
    // service too, or join a thread waiting to, without waiting on itself.
    RetType scanInOrder(const Value& scanMode, const Value& interface);
    std::shared_ptr<DevConnection> lookUp(const Value& sn) const;  // logs when absent
    RetType sendVia(const Value& sn, const Value& cmd, RspType rspType);
    // Keeps `link` under `sn`; returns the one it replaced (none), to be let go of after the
    // table's lock.
    Value swapLink(const Value& sn, Value link);

    log::Logger logger_;
    Seams seams_;
    OrderMutex scanning_;  // taken on a scan's own thread: scanInOrder
    mutable ForkSafeMutex linksMutex_;
    Dict devConn_;  // serial number -> link; entries are replaced, never removed; linksMutex_
};

}  // namespace orv
