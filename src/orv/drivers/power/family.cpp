/*
 * Registers the power detector's driver class and the device type it serves.
 */
#include "orv/service/family.hpp"

#include "orv/drivers/power/power_detector.hpp"

ORV_DRIVER_FAMILY(power) {
    family.module("DevPowerSense")
        .driverClass<power::PD>("PD")
        .serves(QEXDevType::DEV_PD_COMPORT, "PD");
}
