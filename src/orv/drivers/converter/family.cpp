/*
 * Registers the converter drivers by module and device type: DEV_RVM_USB is served by UDConverter,
 * DEV_UD_00E and DEV_UD_00F both by Ostrel.
 */
#include "orv/service/family.hpp"

#include "orv/drivers/converter/ostrel.hpp"
#include "orv/drivers/converter/ud_converter.hpp"

ORV_DRIVER_FAMILY(converter) {
    family.module("DevFreqShifter")
        .driverClass<converter::UDConverter>("UDConverter")
        .serves(QEXDevType::DEV_RVM_USB, "UDConverter");
    family.module("DevOstrel")
        .driverClass<converter::Ostrel>("Ostrel")
        .serves(QEXDevType::DEV_UD_00E, "Ostrel")
        .serves(QEXDevType::DEV_UD_00F, "Ostrel");
}
