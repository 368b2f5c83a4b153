#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace orv::binding::device {

// Called once a driver object of `bound_class` (a class bound from C++) exists as `self`.
// When `self` is an instance of a Python subclass of it, the driver's operations that the
// system calls on the driver object by name (see orv::HostOverrides) reach the subclass's
// own definitions; a plain instance of the bound class is left on the C++ path.
void installPythonOverrides(const py::object& self, py::handle bound_class);

}  // namespace orv::binding::device
