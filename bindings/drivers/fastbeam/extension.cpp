#include "drivers/driver_kit.hpp"
#include "register.hpp"

// The fast-beam base classes the dual-polarisation family builds on; they exist before any
// family module is bound, so RapidSteerer is there when the QuarnCora class derives from it.
ORV_EXTENSION_BINDING(fastbeam) {
    registerLobeShapes(module);  // after registerRecords: uses the angle records
    registerLobeTableKeeper(module);
    registerRapidSteerer(module);
}
