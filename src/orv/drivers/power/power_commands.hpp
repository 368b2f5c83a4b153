#pragma once

#include <array>
#include <cstdint>

#include "orv/base/enums.hpp"

// The power detector's command ids. Every request is one JSON line carrying an id and one
// data value; the lines of the fixed queries are made once, when the table is filled.
namespace orv::drivers::power {

enum CmdId : std::int64_t {
    kInit = 0,
    kHwVersion = 1,
    kFwVersion = 2,
    kSerialNumber = 3,
    kVoltage = 4,
    kPower = 5,
    kCalibration = 6,
};

struct TableEntry {
    const char* name;
    CmdId id;
    RspType rsp;
};

// The entries the detector writes into the base's table, in this order. It replaces the
// base's version and serial-number queries with its own JSON lines and takes over none of
// the base's other words.
inline constexpr std::array<TableEntry, 4> kTableEntries{{
    {"initPdDev", kInit, RspType::RSP_INT},
    {"_querySN", kSerialNumber, RspType::RSP_STRING},
    {"_qHWVer", kHwVersion, RspType::RSP_STRING},
    {"_qFWVer", kFwVersion, RspType::RSP_STRING},
}};

}  // namespace orv::drivers::power
