/*
 * Adds a testing submodule through which Python code can create a manually driven clock and
 * install it for the whole process.
 */
#include <pybind11/stl.h>

#include "orv/base/clock.hpp"
#include "orv/base/log.hpp"
#include "register.hpp"

namespace orv::binding {

// Test seams reachable from Python: the process clock. Not part of the public API.
void registerTesting(py::module_& m) {
    // registerUpdateTransfer fetches this submodule by name, so this function has to run before
    // it.
    py::module_ t = m.def_submodule("testing", "Seams for tests: the injectable clock.");
    // The shared_ptr holder lets use_clock pass C++ a share in the ownership of the same object
    // Python holds, so a test can go on advancing it after installing it.
    py::class_<ManualClock, std::shared_ptr<ManualClock>>(t, "ManualClock")
        .def(py::init<>())
        .def("monotonic", &ManualClock::monotonic)
        .def("sleep", &ManualClock::sleep, py::arg("seconds"))
        .def("advance", &ManualClock::advance, py::arg("seconds"))
        .def_property_readonly("sleeps", &ManualClock::sleeps)
        .def("clear_sleeps", &ManualClock::clearSleeps);
    t.def(
        "use_clock", [](std::shared_ptr<ManualClock> c) { setClock(std::move(c)); },
        py::arg("clock").none(true), "Installs a manual clock; None restores the system clock.");
}

}  // namespace orv::binding
