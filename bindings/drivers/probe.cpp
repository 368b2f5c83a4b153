/*
 * Exposes Probe and its derived ProbeLite to Python without help texts. Probe is bound first,
 * since pybind11 must know a base class before a class that derives from it.
 */
#include "orv/drivers/probe/probe.hpp"

#include "driver_kit.hpp"

ORV_FAMILY_BINDING(probe) {
    using orv::drivers::probe::Probe;
    using orv::drivers::probe::ProbeLite;
    DriverBinding<Probe>(module, "Probe")
        .op("setLevel", &Probe::setLevel, py::arg("level"), py::arg("apply_sending") = true)
        .op("getLevel", &Probe::getLevel)
        .op("setLabel", &Probe::setLabel, py::arg("label"))
        .op("getLabel", &Probe::getLabel)
        .op("getCount", &Probe::getCount);
    DriverBinding<ProbeLite, Probe>(module, "ProbeLite");
}
