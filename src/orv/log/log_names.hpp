#pragma once

#include <array>
#include <string_view>

namespace orv::log {

// Every named logger the library writes under: the facade's, the links', the tables', the
// update tools' and the drivers' (all of which log under the device base's name). The
// library's logging set-up opens these at DEBUG and leaves the root logger's level alone.
inline constexpr std::array<std::string_view, 13> kLibraryLoggers = {
    "ORVCoreService", "ORVCoreServiceJson", "Comm",       "CaliTbl",
    "BeamTbl",        "TesselTbl",          "UDDeltaTbl", "TblDB",
    "BeamMgr",        "BeamMgr.QuarnCora",  "DFU",        "FPGA",
    "QEXDevice"};

}  // namespace orv::log
