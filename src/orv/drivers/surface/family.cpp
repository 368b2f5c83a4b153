/*
 * Names the surface family's two driver classes and, under the same names, the device type that
 * each one serves.
 */
#include "orv/service/family.hpp"

#include "orv/drivers/surface/ris_controller.hpp"

ORV_DRIVER_FAMILY(surface) {
    family.module("DevMetasurface")
        .driverClass<surface::RISController>("RISController")
        .driverClass<surface::RISRdtool>("RISRdtool")
        .serves(QEXDevType::DEV_RIS_CONTROLLER, "RISController")
        .serves(QEXDevType::DEV_RIS_RDTOOL, "RISRdtool");
}
