#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "orv/base/enums.hpp"
#include "orv/base/ret_type.hpp"
#include "orv/fork/fork_safe_mutex.hpp"
#include "orv/log/log.hpp"
#include "orv/pysem/value.hpp"

namespace orv {

// A discovery method for one interface. Each scan empties and refills the scanner's list of
// scan lines ("SN,address,dev_type"), which stays readable until the next scan: the
// communication service searches it to learn which interface saw a serial number.
class DevScanner {
public:
    DevScanner();
    virtual ~DevScanner() = default;
    DevScanner(const DevScanner&) = delete;
    DevScanner& operator=(const DevScanner&) = delete;

    virtual RetType scan() = 0;
    // Only scanners that listen for a while (the LAN scanner) read the mode.
    virtual RetType scanWithMode(ScanMode mode);

    // The lines of the last scan, copied: workers of a running scan may still append.
    std::vector<std::string> recvQueue() const;
    Value recvQueueValue() const;

protected:
    void clearQueue();
    void appendLine(std::string line);
    // Makes one whole scan's lines the list and returns them as the scan's result: scans of
    // one scanner may overlap (the host's code a scan calls lets go of the service's scan
    // lock, and another thread's scan may run meanwhile), and each answers with its own.
    Value publishLines(std::vector<std::string> lines);
    const log::Logger& logger() const { return logger_; }

private:
    log::Logger logger_;
    mutable ForkSafeMutex queueMutex_;
    std::vector<std::string> recvQueue_;
};

}  // namespace orv
