#pragma once

#include <string>
#include <vector>

#include "orv/base/ret_type.hpp"
#include "orv/discovery/scanner.hpp"
#include "orv/log/log.hpp"

namespace orv {

// Finds the up/down-converter modules attached through USB-to-SPI bridges: every listed
// bridge whose USB description is "RVM-4410" gives one scan line "SERIAL-4410,location,23".
// The bridge library is looked up at every scan, so a computer without it still scans its
// other interfaces; only this scan then fails.
class UsbScanner : public DevScanner {
public:
    static constexpr std::int64_t kDevType = 23;  // DEV_RVM_USB

    // Never throws: an absent library gives ERROR_METHOD_NOT_FOUND, any other failure
    // ERROR_USB with the lines found before it. RetData is the list of scan lines.
    RetType scan() override;

private:
    void walkDevices(std::vector<std::string>& lines);

    log::Logger logger_{"Comm"};
};

}  // namespace orv
