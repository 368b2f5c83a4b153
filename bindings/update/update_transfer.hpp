#pragma once

#include <pybind11/pybind11.h>

#include "orv/base/ret_type.hpp"

namespace py = pybind11;

namespace orv::binding {

// QEXDFU.transmit from the update object's Python-visible state: its address, `_dfu_struct`
// (read for "header", "image_length", "image_hash") and `_image_data` (bytes or None).
RetType transmitLoadedImage(const std::string& address, const py::handle& dfu_struct,
                            const py::handle& image_data, const py::object& check_firewall,
                            const py::object& timeout, const py::object& progress_callback);

}  // namespace orv::binding
