#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace orv::binding {

// json.loads(text) for a str `text`, made straight into Python objects as json.loads makes
// them (the same values, the same errors at the same positions), with no tree of the core's
// in between. Integers follow the interpreter's digit limit of the time; nesting counts
// against its recursion limit. GIL held.
py::object jsonToPython(py::handle text);

}  // namespace orv::binding
