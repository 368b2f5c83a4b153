#pragma once

#include <pybind11/pybind11.h>

#include "host_calls/python_call.hpp"
#include "orv/update/dfu.hpp"
#include "values/value_caster.hpp"

namespace py = pybind11;

namespace orv::binding {

// The update object as Python code sees it. `_dfu_struct` and `_image_data` are Python
// objects of their own, so callers can hold and change them as the system's callers do: the
// load result is converted once, and its "image_data" is the very bytes object
// `_image_data` holds. Assigning either attribute hands the new value to the core too.
struct PyDfu {
    PyDfu(const Value& info, const Value& comm_serv) : core(info, comm_serv) {}

    update::Dfu core;
    py::object dfuStruct = py::dict();
    py::object imageData = py::none();

    // After a successful load the core holds new image bytes; `result` is the load's own.
    void takeImage(const py::object& load_result) {
        imageData = itemOf(load_result, py::str("image_data"));
    }
    // After the core stored a new load result.
    void mirrorLoad() {
        dfuStruct = toPython(core.dfuStruct());
        takeImage(dfuStruct);
    }
};

}  // namespace orv::binding
