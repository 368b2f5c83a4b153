#include "orv/drivers/family.hpp"

#include "orv/drivers/quarn/quarn_models.hpp"

// The device registry's built-in table already names these classes for the beamformer
// types, so the family serves no type itself.
ORV_DRIVER_FAMILY(quarn) {
    using namespace quarn;
    family.module("DevQuarn").driverClass<Quarn>("Quarn");
    family.module("DevTavel")
        .driverClass<Tavel>("Tavel")
        .driverClass<Tavel28A>(Tavel28A::band.className)
        .driverClass<Tavel26A>(Tavel26A::band.className)
        .driverClass<Tavel39A>(Tavel39A::band.className);
    family.module("DevQuarnBrio")
        .driverClass<QuarnBrio>("QuarnBrio")
        .driverClass<QuarnBrio28A>(QuarnBrio28A::band.className)
        .driverClass<QuarnBrio26A>(QuarnBrio26A::band.className)
        .driverClass<QuarnBrio39A>(QuarnBrio39A::band.className);
    family.module("DevQuarnAlto")
        .driverClass<QuarnAlto>("QuarnAlto")
        .driverClass<QuarnAlto26A>(QuarnAlto26A::band.className)
        .driverClass<QuarnAlto28A>(QuarnAlto28A::band.className)
        .driverClass<QuarnAlto39A>(QuarnAlto39A::band.className);
}
