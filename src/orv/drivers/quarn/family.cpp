/*
 * Registers this family's driver classes, one chained statement per module. Each class is entered
 * under a name, and serves() then ties a device type to a name entered in the same chain. Band
 * classes take that name from band.className in both calls, so the two cannot drift apart. Quarn,
 * Tavel, QuarnBrio and QuarnAlto are registered by name but tied to no device type here.
 */
#include "orv/service/family.hpp"

#include "orv/drivers/quarn/quarn_models.hpp"

ORV_DRIVER_FAMILY(quarn) {
    using namespace quarn;
    using T = QEXDevType;
    family.module("DevQuarn").driverClass<Quarn>("Quarn");
    family.module("DevTavel")
        .driverClass<Tavel>("Tavel")
        .driverClass<Tavel28A>(Tavel28A::band.className)
        .driverClass<Tavel26A>(Tavel26A::band.className)
        .driverClass<Tavel39A>(Tavel39A::band.className)
        .serves(T::DEV_TAVEL_28A, Tavel28A::band.className)
        .serves(T::DEV_TAVEL_26A, Tavel26A::band.className)
        .serves(T::DEV_TAVEL_39A, Tavel39A::band.className);
    // Both DEV_QUARN_BRIO_28A and its VT type lead to the one 28A class, so a change to that class
    // reaches both devices.
    family.module("DevQuarnBrio")
        .driverClass<QuarnBrio>("QuarnBrio")
        .driverClass<QuarnBrio28A>(QuarnBrio28A::band.className)
        .driverClass<QuarnBrio26A>(QuarnBrio26A::band.className)
        .driverClass<QuarnBrio39A>(QuarnBrio39A::band.className)
        .serves(T::DEV_QUARN_BRIO_28A, QuarnBrio28A::band.className)
        .serves(T::DEV_QUARN_BRIO_28A_VT, QuarnBrio28A::band.className)
        .serves(T::DEV_QUARN_BRIO_26A, QuarnBrio26A::band.className)
        .serves(T::DEV_QUARN_BRIO_39A, QuarnBrio39A::band.className);
    family.module("DevQuarnAlto")
        .driverClass<QuarnAlto>("QuarnAlto")
        .driverClass<QuarnAlto26A>(QuarnAlto26A::band.className)
        .driverClass<QuarnAlto28A>(QuarnAlto28A::band.className)
        .driverClass<QuarnAlto39A>(QuarnAlto39A::band.className)
        .serves(T::DEV_QUARN_ALTO_28A, QuarnAlto28A::band.className)
        .serves(T::DEV_QUARN_ALTO_28A_VT, QuarnAlto28A::band.className)
        .serves(T::DEV_QUARN_ALTO_26A, QuarnAlto26A::band.className)
        .serves(T::DEV_QUARN_ALTO_39A, QuarnAlto39A::band.className);
}
