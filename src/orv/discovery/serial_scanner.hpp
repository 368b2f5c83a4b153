#pragma once

#include <memory>
#include <string>
#include <vector>

#include "orv/base/ret_type.hpp"
#include "orv/discovery/scanner.hpp"
#include "orv/links/reply_reader.hpp"
#include "orv/links/serial_port.hpp"
#include "orv/log/log.hpp"

namespace orv {

// Finds power detectors behind the two known USB-serial bridges: each matching port is
// opened briefly and asked "IDN?"; every detector that names a valid serial number becomes
// one scan line "SN,port,device type".
class ComPortScanner : public DevScanner {
public:
    // `system` defaults to serialSystem() at each scan.
    explicit ComPortScanner(std::shared_ptr<SerialSystem> system = nullptr);

    // OK, or ERROR_COMPORT once a probed port failed; RetData holds the lines of this scan.
    // A failure to list the ports is not caught.
    RetType scan() override;

private:
    void probe(SerialSystem& system, const SerialPortInfo& entry, RetType& result);
    void identify(SerialPort& port, const std::string& device);
    // Reads off the answers the queries still owe, and what else waits, before the port is
    // let go.
    void settle(SerialPort& port, ReplyReader& reader, int owed);

    log::Logger logger_{"Comm"};
    std::shared_ptr<SerialSystem> system_;
};

}  // namespace orv
