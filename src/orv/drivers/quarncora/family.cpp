/*
 * Registers the QuarnCora driver class and ties it to device type DEV_QUARNCORA.
 */
#include "orv/service/family.hpp"

#include "orv/drivers/quarncora/quarncora.hpp"

ORV_DRIVER_FAMILY(quarncora) {
    family.module("DevQuarnCora")
        .driverClass<quarncora::QuarnCora>("QuarnCora")
        .serves(QEXDevType::DEV_QUARNCORA, "QuarnCora");
}
