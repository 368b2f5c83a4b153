/*
 * Registers one host module holding the base TrillCell driver and its three editions, and maps
 * each device type number to the driver class name that serves it, so both lists must agree.
 */
#include "orv/service/family.hpp"

#include "orv/drivers/trillcell/trillcell_editions.hpp"

ORV_DRIVER_FAMILY(trillcell) {
    using namespace trillcell;
    family.module("DevTrillCell")
        .driverClass<TrillCell>("TrillCell")
        .driverClass<TrillCellEvb>("TrillCellEvb")
        .driverClass<TrillCellOrbit>("TrillCellOrbit")
        .driverClass<TrillCellMarl>("TrillCellMarl")
        .serves(QEXDevType::DEV_TRILLCELL, "TrillCell")
        .serves(QEXDevType::DEV_TRILLCELL_EVB, "TrillCellEvb")
        .serves(QEXDevType::DEV_TRILLCELL_ORBIT, "TrillCellOrbit")
        .serves(QEXDevType::DEV_TRILLCELL_MARL, "TrillCellMarl");
}
