#pragma once

#include <pybind11/pybind11.h>

#include "orv/pysem/value.hpp"

namespace py = pybind11;

// A caller's object written, or taken for the core to write, as json.dumps reads it
// (python_to_json_reading.hpp): one rule for every way out.
namespace orv::binding {

// json.dumps(obj) with its default settings, written straight from the objects into the str
// it returns: no tree of the core's is built first. GIL held.
py::object jsonText(py::handle obj);

// obj as the core's value, for a document the core itself writes (a table it saves).
Value jsonFromPython(py::handle obj);

}  // namespace orv::binding
