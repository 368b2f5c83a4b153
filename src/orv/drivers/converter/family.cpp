#include "orv/drivers/family.hpp"

#include "orv/drivers/converter/ud_converter.hpp"

ORV_DRIVER_FAMILY(converter) {
    family.module("DevFreqShifter")
        .driverClass<converter::UDConverter>("UDConverter")
        .serves(QEXDevType::DEV_RVM_USB, "UDConverter");
}
