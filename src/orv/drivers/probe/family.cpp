#include "orv/service/family.hpp"

#include "orv/drivers/probe/probe.hpp"

// The probe serves no device type of its own: tests hand it one
// (device_registry::overrideForTesting, or _orvcore.testing.use_device_class).
ORV_DRIVER_FAMILY(probe) {
    family.module("DevProbe")
        .driverClass<probe::Probe>("Probe")
        .driverClass<probe::ProbeLite>("ProbeLite");
}
