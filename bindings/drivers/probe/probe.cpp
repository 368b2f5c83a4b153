/*
 * Exposes Probe and ProbeLite to Python, with their help texts from the docs header.
 */
#include "orv/drivers/probe/probe.hpp"

#include "drivers/driver_kit.hpp"
#include "drivers/probe/probe_docs.hpp"

ORV_FAMILY_BINDING(probe) {
    using orv::drivers::probe::Probe;
    using orv::drivers::probe::ProbeLite;
    namespace doc = orv::binding::docs::probe;
    DriverBinding<Probe> probe(module, "Probe");
    probe.cls().doc() = doc::probe;
    probe
        .op("setLevel", &Probe::setLevel, py::arg("level"), py::arg("apply_sending") = true,
            doc::setLevel)
        .op("getLevel", &Probe::getLevel, doc::getLevel)
        .op("setLabel", &Probe::setLabel, py::arg("label"), doc::setLabel)
        .op("getLabel", &Probe::getLabel, doc::getLabel)
        .op("getCount", &Probe::getCount, doc::getCount);
    // Adds no operations: ProbeLite takes Probe's bindings by inheritance, so Probe must be
    // registered before this line. Only the class text is its own.
    DriverBinding<ProbeLite, Probe>(module, "ProbeLite").cls().doc() = doc::probeLite;
}
